/*
 * Ignores broken-pipe signals, sets the organization and application names, and sends a message to
 * any running instance; if one takes it within five seconds this process exits with 1, otherwise
 * it arranges to quit on termination signals, initializes the application and runs its event loop.
 */
#include "app/odmain.h"

#include "app/odapplication.h"
#include "ondelobuildconfig.h"
#include "platform/odprocesssignals.h"

#include <QDebug>
#include <QThread>

#include <csignal>

int ODMain(int& argc, char** argv)
{
    // A peer that closes its socket must not kill the broadcast.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(OD_BUILD_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));

    auto* application = new ODApplication(argc, argv);

    if (application->sendMessage(QStringLiteral("new_instance:launched"), 5000)) {
        qDebug() << "Detected Ondelo already running.";
        return 1;
    }

    ODQuitOnTerminationSignals();
    application->init();

    qInfo() << "Launched on main thread ->" << QThread::currentThread();
    return application->exec();
}
