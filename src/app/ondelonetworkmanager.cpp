#include "ondelonetworkmanager.h"

#include "app/ondelocookiejar.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Scheme, host and port, with the scheme's own port where none is written.
bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    if (scheme != b.scheme().toLower() || a.host().isEmpty() || a.host() != b.host())
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return a.port(defaultPort) == b.port(defaultPort);
}

} // namespace

OndeloNetworkManager::OndeloNetworkManager(QObject* parent)
    : QNetworkAccessManager(parent)
    , m_cookieJar(new OndeloCookieJar(this))
    , m_serviceHosts({QUrl(m_settings.getApiHost()), QUrl(m_settings.getLoginHost()), QUrl(m_settings.getWsUrlInfo())})
{
    setCookieJar(m_cookieJar);
    qDebug().noquote().nospace() << "[SetCookieJar] " << m_cookieJar;

    connect(this, &QNetworkAccessManager::finished, this, &OndeloNetworkManager::replyFinished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &OndeloNetworkManager::ignoreSSLErrors);
}

OndeloCookieJar* OndeloNetworkManager::ondeloCookieJar() const
{
    return m_cookieJar;
}

void OndeloNetworkManager::setServiceHosts(const QList<QUrl>& hosts)
{
    m_serviceHosts = hosts;
}

QList<QUrl> OndeloNetworkManager::serviceHosts() const
{
    return m_serviceHosts;
}

bool OndeloNetworkManager::isServiceUrl(const QUrl& url) const
{
    for (const QUrl& host : m_serviceHosts) {
        if (sameOrigin(url, host))
            return true;
    }
    return false;
}

QNetworkReply* OndeloNetworkManager::createRequest(Operation op, const QNetworkRequest& request,
                                                   QIODevice* outgoingData)
{
    // Replaces whatever the caller set: the service identifies the client by these alone.
    QNetworkRequest stamped(request);
    stamped.setRawHeader("X-Ondelo-Version", m_settings.getVersionString().toLatin1());
    stamped.setRawHeader("User-Agent", m_settings.getUserAgent().toLatin1());
    stamped.setRawHeader("X-Ondelo-Platform", m_settings.getPlatform().toLatin1());
    return QNetworkAccessManager::createRequest(op, stamped, outgoingData);
}

void OndeloNetworkManager::replyFinished(QNetworkReply* reply)
{
    reply->close();
}

void OndeloNetworkManager::ignoreSSLErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    // The service's own certificate may be one of its own making; anyone
    // else's must hold, or the user's tokens and cookies would go to whoever
    // answers in its place.
    if (isServiceUrl(reply->url())) {
        reply->ignoreSslErrors();
        return;
    }
    QStringList reasons;
    for (const QSslError& error : errors)
        reasons.append(error.errorString());
    qWarning().noquote().nospace() << "[OndeloNetworkManager] refused the certificate of "
                                   << reply->url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                                            | QUrl::RemoveUserInfo).toString()
                                   << ": " << reasons.join(QStringLiteral("; "));
}
