// The desktop's notification server for the UI scenarios, as a program of its
// own on the session bus it is given (DBUS_SESSION_BUS_ADDRESS):
//
//     od-notification-server [--tray | --only-tray] [--refuse-capabilities] CAPABILITY...
//     od-notification-server --activated FILE [--refuse-capabilities] CAPABILITY...
//
// Prints "READY" once it holds org.freedesktop.Notifications, then one JSON
// object per Notify call it receives (id, app, summary, body, actions,
// timeout). With --tray it is the desktop's tray as well
// (org.kde.StatusNotifierWatcher with a host registered), as on desktops
// whose tray lives on the bus; with --only-tray it is that tray alone, for a
// server that the bus starts on demand. With --refuse-capabilities
// GetCapabilities answers with an error. Ends when its standard input closes.
//
// With --activated it is that server, started by the bus (the Exec line of a
// service file): it appends the JSON lines to FILE and ends with the bus.
//
// Either way, a test may ask it over the bus (object /Control, interface
// org.ondelo.NotificationServerStandIn) to InvokeAction(id, key), as a click
// on a notification, of any program, would, or to Quit().

#include "common/odnotificationserverstandin.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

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

class ODNotificationServerControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.ondelo.NotificationServerStandIn")

public:
    explicit ODNotificationServerControl(ODNotificationServerStandIn* server)
        : m_server(server)
    {
    }

public slots:
    void InvokeAction(uint id, const QString& actionKey) { emit m_server->ActionInvoked(id, actionKey); }
    void Quit() { QCoreApplication::quit(); }

private:
    ODNotificationServerStandIn* m_server;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ODNotificationServerStandIn server;
    QStringList arguments = application.arguments().mid(1);
    const bool tray = arguments.removeAll(QStringLiteral("--tray")) > 0;
    const bool onlyTray = arguments.removeAll(QStringLiteral("--only-tray")) > 0;
    server.refuseCapabilities = arguments.removeAll(QStringLiteral("--refuse-capabilities")) > 0;
    QString recordPath;
    const int activated = arguments.indexOf(QStringLiteral("--activated"));
    if (activated >= 0 && activated + 1 < arguments.size()) {
        recordPath = arguments.at(activated + 1);
        arguments.erase(arguments.begin() + activated, arguments.begin() + activated + 2);
    }
    server.capabilities = arguments;
    ODStatusNotifierWatcherStandIn watcher;
    ODNotificationServerControl control(&server);

    QFile record(recordPath);
    if (!recordPath.isEmpty() && !record.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "od-notification-server: cannot write %s\n", qPrintable(recordPath));
        return 2;
    }
    QObject::connect(&server, &ODNotificationServerStandIn::notified, [&record](const QVariantMap& notification) {
        const QByteArray line =
            QJsonDocument(QJsonObject::fromVariantMap(notification)).toJson(QJsonDocument::Compact) + '\n';
        if (record.isOpen()) {
            record.write(line);
            record.flush();
        } else {
            std::fputs(line.constData(), stdout);
            std::fflush(stdout);
        }
    });

    // Started by the bus, it is told the bus's address as the starter's.
    QByteArray address = qgetenv("DBUS_STARTER_ADDRESS");
    if (address.isEmpty())
        address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QString connectionName = QStringLiteral("notification-server");
    if (onlyTray) {
        if (!QDBusConnection::connectToBus(QString::fromLocal8Bit(address), connectionName).isConnected()) {
            std::fprintf(stderr, "od-notification-server: cannot reach the bus\n");
            return 2;
        }
    } else if (!server.registerOn(QString::fromLocal8Bit(address), connectionName)) {
        std::fprintf(stderr, "od-notification-server: cannot take the server's name\n");
        return 2;
    }
    QDBusConnection bus(connectionName);
    if ((tray || onlyTray)
        && (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                QDBusConnection::ExportAllContents)
            || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))) {
        std::fprintf(stderr, "od-notification-server: cannot take the tray's name\n");
        return 2;
    }
    if (!bus.registerObject(QStringLiteral("/Control"), &control, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "od-notification-server: cannot offer its control\n");
        return 2;
    }

    // Its end: the bus's when the bus started it, else its standard input's.
    QTimer busWatch;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    if (record.isOpen()) {
        input.setEnabled(false);
        QObject::connect(&busWatch, &QTimer::timeout, [&application, connectionName] {
            if (!QDBusConnection(connectionName).isConnected())
                application.quit();
        });
        busWatch.start(500);
    } else {
        QObject::connect(&input, &QSocketNotifier::activated, [&application] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                application.quit();
        });
        std::printf("READY\n");
        std::fflush(stdout);
    }
    return application.exec();
}

#include "odnotificationserver.moc"
