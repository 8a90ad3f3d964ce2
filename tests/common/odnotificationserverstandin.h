#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The desktop's notification server (org.freedesktop.Notifications) for
// tests: offers the capabilities it is told to and notes every Notify call
// (id, app, summary, body, actions, timeout). Export it on a bus connection
// of its own with registerOn().
class ODNotificationServerStandIn : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    // Takes the server's name and path on the bus at `address`, over a
    // connection named `connectionName`. False when it cannot.
    bool registerOn(const QString& address, const QString& connectionName);

    QStringList capabilities;
    // GetCapabilities answers with an error, as a server may that is broken
    // or still starting.
    bool refuseCapabilities = false;
    QList<QVariantMap> received;

    // The id the last Notify call was given. Ids are never reused while the
    // stand-in lives, also after `received` is cleared, so that an id a
    // client noted earlier cannot pass for a new notification's.
    uint lastId() const { return m_lastId; }

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
    // Emitted after each Notify call has been noted.
    void notified(const QVariantMap& notification);

private:
    uint m_lastId = 0;
};
