#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QSystemTrayIcon;

// Desktop notifications: through the desktop's notification server
// (org.freedesktop.Notifications on the session bus) when one runs, else as
// balloons of the tray icon. Their texts come from listeners and the
// service, so they are passed as text, never as markup of theirs.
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

private:
    void sendToServer(const QString& title, const QString& message, bool bodyMarkup);
    void showBalloon(const QString& title, const QString& message);

    QSystemTrayIcon* m_trayIcon;
    // Notifications of ours the server still shows: a click on one raises the window.
    QSet<uint> m_shownIds;
};
