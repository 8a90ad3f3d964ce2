// The desktop's notification server for the UI scenarios, as a program of its
// own on the session bus it is given (DBUS_SESSION_BUS_ADDRESS):
//
//     od-notification-server [--tray] CAPABILITY...
//
// Prints "READY" once it holds org.freedesktop.Notifications, then one JSON
// object per Notify call it receives (app, summary, body, actions, timeout).
// With --tray it is the desktop's tray as well (org.kde.StatusNotifierWatcher
// with a host registered), as on desktops whose tray lives on the bus.
// Ends when its standard input closes.

#include "common/odnotificationserverstandin.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

namespace {

// The tray's watcher: takes every item that registers and says a host shows them.
class ODStatusNotifierWatcherStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        m_items.append(service);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString& service) { Q_UNUSED(service) }

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ODNotificationServerStandIn server;
    QStringList arguments = application.arguments().mid(1);
    const bool tray = arguments.removeAll(QStringLiteral("--tray")) > 0;
    server.capabilities = arguments;
    ODStatusNotifierWatcherStandIn watcher;
    QObject::connect(&server, &ODNotificationServerStandIn::notified, [](const QVariantMap& notification) {
        const QByteArray line = QJsonDocument(QJsonObject::fromVariantMap(notification)).toJson(QJsonDocument::Compact);
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
    });
    if (!server.registerOn(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                           QStringLiteral("notification-server"))) {
        std::fprintf(stderr, "od-notification-server: cannot take the server's name\n");
        return 2;
    }
    QDBusConnection bus(QStringLiteral("notification-server"));
    if (tray
        && (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                QDBusConnection::ExportAllContents)
            || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))) {
        std::fprintf(stderr, "od-notification-server: cannot take the tray's name\n");
        return 2;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&application] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    std::printf("READY\n");
    std::fflush(stdout);
    return application.exec();
}

#include "odnotificationserver.moc"
