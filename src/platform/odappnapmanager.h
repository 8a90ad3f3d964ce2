#pragma once

#include <QObject>

// Keeps the system from putting the process or the machine to sleep while a
// broadcast runs. At most one protected session is held at a time,
// process-wide. While it is held, the inhibitors the desktop offers are
// taken: logind's sleep and idle inhibitor (system bus) and the screen
// saver's idle inhibitor (session bus); where neither is offered, the session
// is only kept and logged.
class ODAppNapManager : public QObject
{
    Q_OBJECT

public:
    // Bus names and paths of the inhibitors.
    static constexpr const char* kLogindService = "org.freedesktop.login1";
    static constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";

    // Starts with nothing held; an inhibitor an earlier manager still held is released.
    explicit ODAppNapManager(QObject* parent = nullptr);

    void beginProtectedSession();
    void endProtectedSession();

    static bool hasProtectedSession();
    // How many desktop inhibitors are held now (0, 1 or 2).
    static int heldInhibitorCount();
};
