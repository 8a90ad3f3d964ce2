#include "app/odqtnotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDebug>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// GetCapabilities and Notify are sent without waiting on the window's
// thread; a server that does not answer in this time gets nothing more.
constexpr int kServerTimeoutMs = 5000;
// The tray's watcher is asked once, at start, waiting on the window's
// thread: only when a process holds its name, which answers at once.
constexpr int kTrayWatcherTimeoutMs = 1000;
const char* const kTrayWatcherService = "org.kde.StatusNotifierWatcher";

QDBusMessage serverCall(const char* method)
{
    return QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                                          QLatin1String(method));
}

// Whether the desktop's tray lives on the bus (a StatusNotifierWatcher with
// a host that shows items): Qt then makes the tray icon an item on the bus,
// asking the same once, when the first icon is made. Like Qt, it asks only
// a watcher that runs: a call by name would start one that is installed to
// start on demand, and Qt would still use the tray of the X display.
bool trayHostOnTheBus(QDBusConnection& bus)
{
    const QString service = QLatin1String(kTrayWatcherService);
    if (!bus.interface()->isServiceRegistered(service))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << service << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusReply<QDBusVariant> registered = bus.call(get, QDBus::Block, kTrayWatcherTimeoutMs);
    return registered.isValid() && registered.value().variant().toBool();
}

} // namespace

ODQTNotifier::ODQTNotifier(QSystemTrayIcon* trayIcon)
    : m_trayIcon(trayIcon)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_trayOnTheBus = bus.isConnected() && trayHostOnTheBus(bus);
    // A tray icon on the bus reports a click on any notification of the
    // desktop as a click on its message: only the ids we sent count there.
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (!m_trayOnTheBus)
            emit clicked();
    });
    // Only from the process that holds the server's name at the time (Qt
    // follows its owner): any other may send these signals too.
    if (bus.isConnected()) {
        bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                    QStringLiteral("ActionInvoked"), this, SLOT(handleActionInvoked(uint, QString)));
        bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                    QStringLiteral("NotificationClosed"), this, SLOT(handleNotificationClosed(uint, uint)));
        auto* serverWatcher = new QDBusServiceWatcher(QLatin1String(kService), bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(serverWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &ODQTNotifier::handleServerOwnerChanged);
    }
}

QString ODQTNotifier::notificationText(const QString& text, bool markup)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n'))
            continue;
        if (markup && c == QLatin1Char('&'))
            shown += QLatin1String("&amp;");
        else if (markup && c == QLatin1Char('<'))
            shown += QLatin1String("&lt;");
        else if (markup && c == QLatin1Char('>'))
            shown += QLatin1String("&gt;");
        else
            shown += c;
    }
    return shown;
}

void ODQTNotifier::notify(QString title, QString message, QString notificationType, QString imageURL)
{
    Q_UNUSED(notificationType)
    Q_UNUSED(imageURL)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        showBalloon(title, message);
        return;
    }
    // Asked even when no server holds the name yet: the bus starts one that
    // is installed to start on demand. Whether the body is read as markup is
    // the server's to say, and may change with the server: asked each time.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(serverCall("GetCapabilities"), kServerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, title, message](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *call;
        if (capabilities.isError() && capabilities.error().type() == QDBusError::ServiceUnknown) {
            // None runs and none is installed to start on demand.
            showWithoutServer(title, message, capabilities.error());
            return;
        }
        if (capabilities.isError()) {
            // A server that does not say may still read markup: escaped,
            // a plain one shows the entities, which loses nothing.
            qWarning().noquote() << "[ODQTNotifier] the notification server did not give its capabilities:"
                                 << capabilities.error().message();
            sendToServer(title, message, true);
            return;
        }
        sendToServer(title, message, capabilities.value().contains(QStringLiteral("body-markup")));
    });
}

void ODQTNotifier::sendToServer(const QString& title, const QString& message, bool bodyMarkup)
{
    QDBusMessage notify = serverCall("Notify");
    // The summary is plain text to every server.
    notify << QStringLiteral("Ondelo") << uint(0) << QString() << notificationText(title, false)
           << notificationText(message, bodyMarkup)
           << QStringList{QStringLiteral("default"), QStringLiteral("Show Ondelo window...")} << QVariantMap()
           << int(kDisplayTimeMs);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify, kServerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, title, message](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<uint> id = *call;
        if (id.isError())
            showWithoutServer(title, message, id.error());
        else
            noteShownId(id.value());
    });
}

void ODQTNotifier::showWithoutServer(const QString& title, const QString& message, const QDBusError& error)
{
    qWarning().noquote() << "[ODQTNotifier] no notification server took the notification:" << error.message();
    // A tray icon on the bus would hand the text, as it is, to that same
    // server: only a tray of the X display shows it instead.
    if (!m_trayOnTheBus)
        showBalloon(title, message);
}

void ODQTNotifier::showBalloon(const QString& title, const QString& message)
{
    m_trayIcon->showMessage(notificationText(title, false), notificationText(message, false),
                            QSystemTrayIcon::Information, kDisplayTimeMs);
}

void ODQTNotifier::noteShownId(uint id)
{
    m_shownIds.removeAll(id);
    m_shownIds.append(id);
    if (m_shownIds.size() > kShownIdsKept)
        m_shownIds.removeFirst();
}

void ODQTNotifier::handleActionInvoked(uint id, const QString& actionKey)
{
    if (m_shownIds.contains(id) && actionKey == QLatin1String("default"))
        emit clicked();
}

void ODQTNotifier::handleNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    m_shownIds.removeAll(id);
}

void ODQTNotifier::handleServerOwnerChanged()
{
    // The ids were the server's that left; the next one gives the same
    // numbers to other programs' notifications. The bus tells of a server
    // taking the name before any answer of its own to Notify, and of it
    // leaving after its last: every id noted is the current server's.
    m_shownIds.clear();
}
