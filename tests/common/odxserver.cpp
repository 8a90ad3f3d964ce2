#include "odxserver.h"

#include "odprivatebus.h"
#include "odtestenvironment.h"

QString ODXServer::start()
{
    // Xvfb writes its display number on the descriptor it is given.
    const QString number = odStartAndReadFirstLine(m_server, QStringLiteral("Xvfb"),
                                                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                    QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    return number.isEmpty() ? QString() : QStringLiteral(":") + number;
}

bool ODXServer::startForThisProcess()
{
    const QString display = start();
    if (display.isEmpty())
        return false;
    qputenv("DISPLAY", display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

bool odPrepareDisplayTest(const ODTestEnvironment& environment, ODXServer& server)
{
    if (!environment.isValid())
        return false;
    environment.applyToThisProcess();
    if (!server.startForThisProcess()) {
        qCritical("Xvfb did not start");
        return false;
    }
    return true;
}
