#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// One run of a program built by this project (the application or a tool in
// tools/), found in the build's bin folder. Standard output and standard
// error are gathered together; the process is killed and reaped when the
// object goes, so a failing test leaves nothing running.
class ODTestProcess
{
public:
    ODTestProcess(const QString& program, const QProcessEnvironment& environment);
    ~ODTestProcess();

    static QString binaryPath(const QString& program);

    bool start(const QStringList& arguments = {});
    // Starts it as the other local user (odotheruser.h) in the same
    // environment; its process id is the program's own.
    bool startAsOtherUser(const QStringList& arguments = {});
    qint64 pid() const;

    // Waits until the gathered output matches, or the time is up.
    bool waitForOutput(const QRegularExpression& pattern, int timeoutMs);
    bool waitForOutput(const QString& text, int timeoutMs);
    QString output();

    // Closes the program's standard input, as a parent that goes away does.
    void closeInput();

    bool waitForFinished(int timeoutMs);
    bool isRunning() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;

    // Sends a signal (SIGTERM, SIGINT...) and waits for the process to end.
    bool signalAndWait(int signalNumber, int timeoutMs);
    // SIGKILL, then reap: a killed process must not linger as a zombie that
    // still looks alive to lock-file checks.
    void kill();

private:
    void gather();

    QProcess m_process;
    QString m_program;
    QString m_output;
};
