// Desktop services the scene reaches through the window object.

#include "bridge/windowqml.h"

#include "platform/oddesktopservices.h"
#include "webview/webkit1jsobject.h"
#include "webview/webkit1view.h"

void WindowQML::openURLInBrowser(QString url)
{
    // No scheme check happens here; the call is passed straight to the desktop services object.
    m_desktopServices->openURLInBrowser(url);
}

void WindowQML::revealFile(QString pathIn)
{
    m_desktopServices->revealFile(pathIn);
}

void WindowQML::revealLogs()
{
    m_desktopServices->revealLogs();
}

void WindowQML::copyToClipboard(QString string)
{
    m_desktopServices->copyToClipboard(string);
}

void WindowQML::setBadgeLabel(QString string)
{
    m_desktopServices->setBadgeLabel(string);
}

QString WindowQML::resolveMacFileReferenceURL(QString fileReferenceURL)
{
    return m_desktopServices->resolveMacFileReferenceURL(fileReferenceURL);
}

QString WindowQML::copyAudioResourceToTemp()
{
    return m_desktopServices->copyAudioResourceToTemp();
}

void WindowQML::installLoopbackDevice()
{
    m_desktopServices->installLoopbackDevice();
}

WebKit1View* WindowQML::createWebKit1View()
{
    // Each call builds a new view bound to the same shared script object, so every web-view window
    // talks through one bridge.
    return new WebKit1View(m_sharedJSObject);
}
