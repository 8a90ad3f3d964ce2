// Desktop services the scene reaches through the window object.

#include "bridge/windowqml.h"

#include "webview/webkit1view.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

void WindowQML::openURLInBrowser(QString url)
{
    qDebug().noquote().nospace() << "openURLInBrowser: " << url;
    const QUrl target(url, QUrl::TolerantMode);
    // Pages of the web views can reach this through the script bridge: only
    // web and mail links go to the desktop, never local files or custom handlers.
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) {
        qWarning().noquote().nospace() << "openURLInBrowser: refusing the scheme of " << url;
        return;
    }
    QDesktopServices::openUrl(target);
}

WebKit1View* WindowQML::createWebKit1View()
{
    return new WebKit1View(m_sharedJSObject);
}
