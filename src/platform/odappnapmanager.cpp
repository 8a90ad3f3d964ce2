/*
 * Keeps one process-wide protected session in file-scope state that every ODAppNapManager shares.
 * beginProtectedSession takes the desktop's inhibitors over D-Bus and then numbers the activity;
 * endProtectedSession releases them and clears the number. Each bus call blocks the calling thread
 * for at most two seconds, and it is skipped when that bus is not connected. The sleep inhibitor
 * is held as a duplicated file descriptor and released by closing it. The screen saver's inhibitor
 * is a cookie that is handed back with UnInhibit.
 */
#include "odappnapmanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDebug>

#include <unistd.h>

namespace {

// 0: no activity held. Otherwise the number of the held activity, for the log.
quint64 s_activity = 0;
// Grows with each begun session and is never reset, unlike s_activity, so every activity gets a
// fresh number starting at 1.
quint64 s_lastActivity = 0;

// What keeps the machine awake while an activity is held.
int s_sleepInhibitor = -1; // logind: held until this descriptor is closed
// s_idleCookie counts only while this is true, because any cookie value, 0 included, may be a
// valid one.
bool s_hasIdleCookie = false;
quint32 s_idleCookie = 0; // screen saver: held until given back

const QString kReason = QStringLiteral("Ondelo - live broadcast in progress");
// The GUI thread waits for these answers; a bus that does not answer must not freeze it.
constexpr int kBusTimeoutMs = 2000;

QString activityText(quint64 activity)
{
    return QStringLiteral("<ODActivity %1: %2>").arg(activity).arg(kReason);
}

QDBusMessage callAndWait(QDBusConnection bus, const QDBusMessage& call)
{
    // With no bus, an empty invalid message comes back, and the callers' ReplyMessage checks
    // reject it.
    if (!bus.isConnected())
        return QDBusMessage();
    return bus.call(call, QDBus::Block, kBusTimeoutMs);
}

void takeInhibitors()
{
    QDBusMessage logind = QDBusMessage::createMethodCall(QLatin1String(ODAppNapManager::kLogindService),
                                                         QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("Inhibit"));
    // The arguments are what to inhibit, who asks, why, and the mode; "block" keeps sleep and idle
    // off until the returned descriptor is closed.
    logind << QStringLiteral("sleep:idle") << QStringLiteral("Ondelo") << kReason << QStringLiteral("block");
    const QDBusMessage sleepReply = callAndWait(QDBusConnection::systemBus(), logind);
    if (sleepReply.type() == QDBusMessage::ReplyMessage && sleepReply.arguments().size() == 1) {
        const auto descriptor = sleepReply.arguments().at(0).value<QDBusUnixFileDescriptor>();
        // The descriptor is duplicated because the QDBusUnixFileDescriptor closes its own copy
        // when it goes out of scope; the duplicate keeps the inhibitor held.
        if (descriptor.isValid())
            s_sleepInhibitor = ::dup(descriptor.fileDescriptor());
    }
    if (s_sleepInhibitor >= 0)
        qDebug() << "[ODAppNapManager] holding logind's sleep and idle inhibitor";

    QDBusMessage screenSaver = QDBusMessage::createMethodCall(QLatin1String(ODAppNapManager::kScreenSaverService),
                                                              QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                              QLatin1String(ODAppNapManager::kScreenSaverService),
                                                              QStringLiteral("Inhibit"));
    screenSaver << QStringLiteral("Ondelo") << kReason;
    const QDBusMessage idleReply = callAndWait(QDBusConnection::sessionBus(), screenSaver);
    if (idleReply.type() == QDBusMessage::ReplyMessage && idleReply.arguments().size() == 1) {
        // toUInt sets s_hasIdleCookie only when the reply converts to a number, so a malformed
        // reply leaves no cookie to give back.
        s_idleCookie = idleReply.arguments().at(0).toUInt(&s_hasIdleCookie);
        if (s_hasIdleCookie)
            qDebug() << "[ODAppNapManager] holding the screen saver's idle inhibitor, cookie" << s_idleCookie;
    }

    if (s_sleepInhibitor < 0 && !s_hasIdleCookie)
        qDebug() << "[ODAppNapManager] no sleep or idle inhibitor is offered here; nothing keeps the machine awake";
}

void releaseInhibitors()
{
    if (s_sleepInhibitor >= 0) {
        ::close(s_sleepInhibitor);
        // Reset so that a later release, such as the constructor's, does not close a descriptor
        // number the process may have reused.
        s_sleepInhibitor = -1;
        qDebug() << "[ODAppNapManager] released logind's inhibitor";
    }
    if (s_hasIdleCookie) {
        QDBusMessage unInhibit = QDBusMessage::createMethodCall(QLatin1String(ODAppNapManager::kScreenSaverService),
                                                                QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                                QLatin1String(ODAppNapManager::kScreenSaverService),
                                                                QStringLiteral("UnInhibit"));
        unInhibit << s_idleCookie;
        callAndWait(QDBusConnection::sessionBus(), unInhibit);
        s_hasIdleCookie = false;
        qDebug() << "[ODAppNapManager] released the screen saver's inhibitor, cookie" << s_idleCookie;
    }
}

} // namespace

ODAppNapManager::ODAppNapManager(QObject* parent)
    : QObject(parent)
{
    releaseInhibitors();
    // Clearing the number here also forgets a session begun through an earlier manager, without
    // logging its end.
    s_activity = 0;
}

void ODAppNapManager::beginProtectedSession()
{
    // A second begin while a session is held is ignored, so inhibitors are never taken twice and
    // one end releases them all.
    if (s_activity != 0) {
        qDebug().noquote() << "Already have protected session" << activityText(s_activity) << "so not starting another";
        return;
    }
    // The inhibitors' own lines come first: the activity line closes the step.
    takeInhibitors();
    qDebug() << "Detected beginActivityWithOptions is present, will now begin activity";
    // Numbered only after the inhibitors are taken; for example, the third session begun gets
    // activity 3 even though the earlier ones have ended.
    s_activity = ++s_lastActivity;
}

void ODAppNapManager::endProtectedSession()
{
    // An end with nothing held does nothing, so repeated or unmatched ends release nothing twice.
    if (s_activity == 0)
        return;
    releaseInhibitors();
    qDebug().noquote() << "Detected endActivityWithOptions is present, will now end activity" << activityText(s_activity);
    s_activity = 0;
}

bool ODAppNapManager::hasProtectedSession()
{
    return s_activity != 0;
}

int ODAppNapManager::heldInhibitorCount()
{
    // Counts only what was actually obtained, so it can be 0 while a session is held where no
    // desktop inhibitor is offered.
    return (s_sleepInhibitor >= 0 ? 1 : 0) + (s_hasIdleCookie ? 1 : 0);
}
