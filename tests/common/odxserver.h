#pragma once

#include "odchildprocess.h"

#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

class ODTestEnvironment;

// A private X server (Xvfb, no TCP) for tests that need real windows, the
// clipboard or screenshots; it dies with the test process. Besides starting
// it, a test can ask what another X client would see or do: where a window
// is and whether it is mapped (xwininfo), the window manager's close request
// and moving the pointer (odx11.py).
class ODXServer
{
public:
    // One screen of 1280x1024x24. Returns the display name (":N"), empty when
    // the server did not come.
    QString start();
    // One X screen per entry ("WIDTHxHEIGHTxDEPTH"); dpi 0 keeps Xvfb's own.
    QString start(const QStringList& screens, int dpi = 0);
    // start(), then DISPLAY and the xcb platform for this process; false when no server came.
    bool startForThisProcess();

    QString display() const { return m_display; }
    // DISPLAY and the xcb platform, for programs the test starts.
    void applyTo(QProcessEnvironment& environment) const;
    void applyToThisProcess() const;

    struct WindowInfo {
        bool found = false;
        QString id; // hexadecimal, as xwininfo prints it
        QRect geometry; // absolute position and size
        bool viewable = false;
    };
    // The top-level window whose name is `title`.
    WindowInfo window(const QString& title) const;

    // What a window manager sends when the user closes a window: a
    // WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
    bool sendDeleteWindow(const QString& windowId) const;
    // Moves the pointer to a position on the first screen.
    bool warpPointer(const QPoint& position) const;

    static QString clientScriptPath();

private:
    bool runClient(const QStringList& arguments) const;
    QProcessEnvironment clientEnvironment() const;

    ODChildProcess m_server;
    QString m_display;
};

// The start of a test program with real windows: its private environment
// applied, then its own X server; false (after saying why) when either fails.
bool odPrepareDisplayTest(const ODTestEnvironment& environment, ODXServer& server);
