/*
 * Starts test programs the way the application starts. A private environment is applied first,
 * then the names are set and the ODApplication is built. With initialise, beforeInit, the empty
 * root scene, init() and the broadcaster wait follow. Any setup failure returns 2 before a test
 * runs.
 */
#include "odtestapplication.h"

#include "app/odapplication.h"
#include "bridge/windowqml.h"
#include "engine/ondelobroadcaster.h"

#include <QtTest>

bool odUseEmptyRootDocument(const ODTestEnvironment& environment)
{
    // The scene file lives in the environment's temporary folder, so it goes away with the
    // environment.
    const QString root = environment.tempDir() + QStringLiteral("/od-empty-root.qml");
    QFile file(root);
    if (!file.open(QIODevice::WriteOnly) || file.write("import QtQuick 2.15\nItem {}\n") < 0)
        return false;
    WindowQML::setRootDocument(QUrl::fromLocalFile(root));
    return true;
}

int odExecWithApplication(int argc, char** argv,
                          const std::function<std::unique_ptr<QObject>(const ODTestEnvironment&)>& makeTest,
                          bool initialise, const std::function<bool(const ODTestEnvironment&)>& beforeInit)
{
    ODTestEnvironment environment;
    if (!environment.isValid())
        return 2;
    environment.applyToThisProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));
    ODApplication application(argc, argv);
    if (initialise) {
        if (beforeInit && !beforeInit(environment))
            return 2;
        if (!odUseEmptyRootDocument(environment))
            return 2;
        application.init();
        odWaitForBroadcasterStartUp();
    }

    // The test object is made after the application and, declared later, destroyed before it.
    const std::unique_ptr<QObject> test = makeTest(environment);
    return QTest::qExec(test.get(), argc, argv);
}

void odWaitForBroadcasterStartUp()
{
    if (OndeloBroadcaster* broadcaster = ODApplication::instance()->broadcaster())
        QMetaObject::invokeMethod(broadcaster, [] {}, Qt::BlockingQueuedConnection);
}
