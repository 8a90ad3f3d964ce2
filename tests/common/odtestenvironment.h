#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private corner of the machine for one test: its own HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR (0700) and TMPDIR, under one
// temporary folder that is removed with the object. Settings, the log file,
// the application data and the single-instance lock of whatever runs in it
// never meet those of another test, so tests run in parallel.
class ODTestEnvironment
{
public:
    // `tempFolderName` names the TMPDIR folder inside the root, so a test can
    // give the temporary folder an awkward name (blanks, '%').
    explicit ODTestEnvironment(const QString& tempFolderName = QStringLiteral("tmp"));

    bool isValid() const;
    QString root() const;
    QString home() const;
    QString configHome() const;
    QString dataHome() const;
    QString runtimeDir() const;
    QString tempDir() const;
    // The application's data folder as the application will compute it.
    QString applicationDataDir() const;

    // The inherited environment with the five folders replaced, offscreen
    // rendering, and no echo or debug switches that the caller did not ask for.
    QProcessEnvironment processEnvironment() const;

    // For tests that build the application object in their own process: call
    // before the QApplication is made.
    void applyToThisProcess() const;

    // A TCP port on 127.0.0.1 that was free a moment ago.
    static quint16 freeLoopbackPort();

private:
    QTemporaryDir m_root;
    QString m_tempFolderName;
};

// main() for a QtTest class that needs no window and no application object:
// it runs under a QCoreApplication inside an environment of its own.
#define OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestClass)                                                                \
    int main(int argc, char** argv)                                                                                \
    {                                                                                                              \
        ODTestEnvironment environment;                                                                             \
        if (!environment.isValid())                                                                                \
            return 2;                                                                                              \
        environment.applyToThisProcess();                                                                          \
        QCoreApplication application(argc, argv);                                                                  \
        TestClass test;                                                                                            \
        return QTest::qExec(&test, argc, argv);                                                                    \
    }
