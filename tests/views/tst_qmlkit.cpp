// The interface kit in Qt Quick Test: the script library, the modal dialog
// and the tool tips, in a scene that gives them what the root window gives.

#include "common/odtestenvironment.h"
#include "odqmlkithost.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

class ODQmlKitSetup : public QObject
{
    Q_OBJECT

public:
    ODQmlKitSetup()
    {
        // Before the application object: XDG folders and TMPDIR of this test only.
        m_environment.applyToThisProcess();
    }

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        auto* host = new ODQmlKitHost(engine);
        QString error;
        if (!host->install(engine, &error))
            qFatal("the interface kit did not load: %s", qPrintable(error));
        engine->rootContext()->setContextProperty(QStringLiteral("host"), host);
    }

private:
    ODTestEnvironment m_environment;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_qmlkit, ODQmlKitSetup)

#include "tst_qmlkit.moc"
