#pragma once

#include <QObject>
#include <QString>
#include <QVector>

class QDBusError;
class QSystemTrayIcon;

// Desktop notifications: through the desktop's notification server
// (org.freedesktop.Notifications on the session bus, which starts it on
// demand if need be), else as balloons of the tray icon. Their texts come
// from listeners and the service, so they are passed as text, never as
// markup of theirs.
class ODQTNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDisplayTimeMs = 10000;

    explicit ODQTNotifier(QSystemTrayIcon* trayIcon);

    // The type and the image are accepted for the callers' sake; every
    // notification looks the same.
    void notify(QString title, QString message, QString notificationType, QString imageURL);

    // `text` as a notification may carry it: control characters other than
    // line feeds dropped (a NUL would cut it short), and with `markup` (a
    // server that reads its body as markup) '&', '<' and '>' escaped.
    static QString notificationText(const QString& text, bool markup);

signals:
    void clicked();

private slots:
    void handleActionInvoked(uint id, const QString& actionKey);
    void handleNotificationClosed(uint id, uint reason);
    void handleServerOwnerChanged();

private:
    void sendToServer(const QString& title, const QString& message, bool bodyMarkup);
    void showWithoutServer(const QString& title, const QString& message, const QDBusError& error);
    void showBalloon(const QString& title, const QString& message);
    void noteShownId(uint id);

    QSystemTrayIcon* m_trayIcon;
    // The tray icon is an item on the session bus, not an icon of the X display.
    bool m_trayOnTheBus = false;
    // Notifications of ours the server may still show, oldest first: a click
    // on one raises the window. Ids belong to the process that holds the
    // server's name now (the next one numbers from 1 again), and a server
    // that keeps a history need never say a notification closed: the list
    // is emptied when the name changes hands and holds the last ones only.
    static constexpr int kShownIdsKept = 256;
    QVector<uint> m_shownIds;
};
