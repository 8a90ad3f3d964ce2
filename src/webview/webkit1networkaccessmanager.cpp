/*
 * Gives each web-view window a cookie jar of its own and turns font requests into an empty one.
 */
#include "webkit1networkaccessmanager.h"

#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QUrl>

WebKit1NetworkAccessManager::WebKit1NetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
    // Parented to this manager, so the cookies last only as long as the window's network.
    setCookieJar(new QNetworkCookieJar(this));
}

bool WebKit1NetworkAccessManager::isSkippedFont(const QUrl& url)
{
    // Decoded, so "a%2Ewoff" is caught too; the case is kept: ".WOFF" loads.
    return url.path(QUrl::FullyDecoded).endsWith(QLatin1String(".woff"), Qt::CaseSensitive);
}

QNetworkReply* WebKit1NetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                          QIODevice* outgoingData)
{
    // The operation, headers and upload body are all dropped for such a font request.
    if (isSkippedFont(request.url()))
        return QNetworkAccessManager::createRequest(GetOperation, QNetworkRequest(QUrl()), nullptr);
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}
