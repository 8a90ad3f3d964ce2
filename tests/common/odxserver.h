#pragma once

#include "odchildprocess.h"

#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

// A private X server (Xvfb) for one test, stopped with the object, and what a
// test asks of it from outside: where a window is and whether it is mapped
// (xwininfo), and what another X client would do to it (odx11.py: the
// window manager's close request, moving the pointer).
class ODXServer
{
public:
    ODXServer() = default;
    ~ODXServer();

    ODXServer(const ODXServer&) = delete;
    ODXServer& operator=(const ODXServer&) = delete;

    // One X screen per entry ("WIDTHxHEIGHTxDEPTH"); dpi 0 keeps Xvfb's own.
    bool start(const QStringList& screens = {QStringLiteral("1280x1024x24")}, int dpi = 0,
               QString* error = nullptr);
    // ":N"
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

    ODChildProcess m_server;
    QString m_display;
};
