#include "odtestapplication.h"

#include "app/odapplication.h"
#include "engine/ondelobroadcaster.h"

#include <QtTest>

int odExecWithApplication(int argc, char** argv,
                          const std::function<std::unique_ptr<QObject>(const ODTestEnvironment&)>& makeTest,
                          bool initialise)
{
    ODTestEnvironment environment;
    if (!environment.isValid())
        return 2;
    environment.applyToThisProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));
    ODApplication application(argc, argv);
    if (initialise) {
        application.init();
        odWaitForBroadcasterStartUp();
    }

    const std::unique_ptr<QObject> test = makeTest(environment);
    return QTest::qExec(test.get(), argc, argv);
}

void odWaitForBroadcasterStartUp()
{
    if (OndeloBroadcaster* broadcaster = ODApplication::instance()->broadcaster())
        QMetaObject::invokeMethod(broadcaster, [] {}, Qt::BlockingQueuedConnection);
}
