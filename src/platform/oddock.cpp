/*
 * Keeps the badge label in file-local state and copies it into the tray icon's tool tip whenever
 * the label or the icon changes. Attention requests alert each top-level window that is visible at
 * that moment.
 */
#include "platform/oddock.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

QString s_badgeLabel;
// QPointer clears itself when the tray icon is destroyed, so a stale icon is never touched.
QPointer<QSystemTrayIcon> s_trayIcon;

// How long an informational request lasts; 0 asks until the window is activated.
constexpr int kInformationalAttentionMs = 1000;

void showBadgeInTray()
{
    if (!s_trayIcon)
        return;
    const QString name = QGuiApplication::applicationName();
    // With the application name "App" and the label "3" the tip reads "App (3)"; an empty label
    // leaves just the name.
    s_trayIcon->setToolTip(s_badgeLabel.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, s_badgeLabel));
}

void requestAttention(int durationMs)
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Hidden windows are skipped, so with no visible window the request does nothing.
        if (window->isVisible())
            window->alert(durationMs);
    }
}

} // namespace

void ODSetBadgeLabel(QString& text)
{
    s_badgeLabel = text;
    qDebug().noquote().nospace() << "[ODDock] badge label: \"" << text << "\"";
    showBadgeInTray();
}

QString ODBadgeLabel()
{
    return s_badgeLabel;
}

void ODSetBadgeTrayIcon(QSystemTrayIcon* trayIcon)
{
    s_trayIcon = trayIcon;
    showBadgeInTray();
}

void ODRequestUserAttention()
{
    qDebug() << "[ODDock] requesting the user's attention (informational)";
    requestAttention(kInformationalAttentionMs);
}

void ODRequestUserAttentionCritical()
{
    qDebug() << "[ODDock] requesting the user's attention (critical)";
    requestAttention(0);
}
