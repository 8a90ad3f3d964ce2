#include "app/odqtnotifier.h"

#include <QSystemTrayIcon>

ODQTNotifier::ODQTNotifier(QSystemTrayIcon* trayIcon)
    : m_trayIcon(trayIcon)
{
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &ODQTNotifier::clicked);
}

void ODQTNotifier::notify(QString title, QString message, QString notificationType, QString imageURL)
{
    Q_UNUSED(notificationType)
    Q_UNUSED(imageURL)
    m_trayIcon->showMessage(title, message, QSystemTrayIcon::Information, kDisplayTimeMs);
}
