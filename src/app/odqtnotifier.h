#pragma once

#include <QObject>
#include <QString>

class QSystemTrayIcon;

// Desktop notifications shown as balloons of the tray icon.
class ODQTNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDisplayTimeMs = 10000;

    explicit ODQTNotifier(QSystemTrayIcon* trayIcon);

    // The type and the image are accepted for the callers' sake; every
    // notification looks the same.
    void notify(QString title, QString message, QString notificationType, QString imageURL);

signals:
    void clicked();

private:
    QSystemTrayIcon* m_trayIcon;
};
