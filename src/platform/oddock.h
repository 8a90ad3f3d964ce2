#pragma once

#include <QString>

class QSystemTrayIcon;

// The badge of the application's icon (unread counts). There is no dock
// here: the label is kept, and shown in the tray icon's tool tip when there
// is a tray icon. An empty text removes the badge.
void ODSetBadgeLabel(QString& text);
QString ODBadgeLabel();
// The tray icon that shows the badge; null when there is none.
void ODSetBadgeTrayIcon(QSystemTrayIcon* trayIcon);

// Ask for the user's attention on every top-level window of the application:
// briefly (informational), or until the user comes (critical).
void ODRequestUserAttention();
void ODRequestUserAttentionCritical();
