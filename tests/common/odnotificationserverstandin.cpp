/*
 * Serves the test notification server's D-Bus slots: registerOn exports the object and takes the
 * well-known name on a connection of its own, after which each Notify call is numbered, appended
 * to `received` and announced through notified, and GetCapabilities can be made to answer with an
 * error.
 */
#include "odnotificationserverstandin.h"

#include <QDBusConnection>

bool ODNotificationServerStandIn::registerOn(const QString& address, const QString& connectionName)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    // The chain stops at the first failing step; the object is on its path before the name is
    // taken, so the interface answers as soon as the name appears.
    return bus.isConnected()
        && bus.registerObject(QLatin1String(kPath), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && bus.registerService(QLatin1String(kService));
}

QStringList ODNotificationServerStandIn::GetCapabilities()
{
    // sendErrorReply needs a D-Bus message context, so a direct C++ call returns the list even
    // with refuseCapabilities set.
    if (refuseCapabilities && calledFromDBus()) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("the capabilities are not known yet"));
        return QStringList();
    }
    return capabilities;
}

uint ODNotificationServerStandIn::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                         const QString& summary, const QString& body, const QStringList& actions,
                                         const QVariantMap& hints, int expireTimeout)
{
    Q_UNUSED(replacesId)
    Q_UNUSED(appIcon)
    Q_UNUSED(hints)
    ++m_lastId;
    // m_lastId was raised first, so the first notification gets 1 and 0 is never handed out;
    // replacesId, icon and hints are not recorded.
    const QVariantMap notification{{QStringLiteral("id"), m_lastId},
                                   {QStringLiteral("app"), appName},
                                   {QStringLiteral("summary"), summary},
                                   {QStringLiteral("body"), body},
                                   {QStringLiteral("actions"), actions},
                                   {QStringLiteral("timeout"), expireTimeout}};
    received.append(notification);
    // Emitted after the append, so a connected slot already finds the notification in `received`.
    emit notified(notification);
    return m_lastId;
}

void ODNotificationServerStandIn::CloseNotification(uint id)
{
    Q_UNUSED(id)
}

QString ODNotificationServerStandIn::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("ondelo tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("stand-in");
}
