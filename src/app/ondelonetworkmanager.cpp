#include "ondelonetworkmanager.h"

#include "app/odboundedreply.h"
#include "app/ondelocookiejar.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

QString originOf(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

} // namespace

OndeloNetworkManager::OndeloNetworkManager(QObject* parent)
    : QNetworkAccessManager(parent)
    , m_cookieJar(new OndeloCookieJar(this))
{
    setCookieJar(m_cookieJar);
    qDebug().noquote().nospace() << "[SetCookieJar] " << m_cookieJar;

    connect(this, &QNetworkAccessManager::finished, this, &OndeloNetworkManager::replyFinished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &OndeloNetworkManager::logSslErrors);
}

OndeloCookieJar* OndeloNetworkManager::ondeloCookieJar() const
{
    return m_cookieJar;
}

QNetworkReply* OndeloNetworkManager::createRequest(Operation op, const QNetworkRequest& request,
                                                   QIODevice* outgoingData)
{
    // Replaces whatever the caller set: the service identifies the client by these alone.
    QNetworkRequest stamped(request);
    stamped.setRawHeader("X-Ondelo-Version", m_settings.getVersionString().toLatin1());
    stamped.setRawHeader("User-Agent", m_settings.getUserAgent().toLatin1());
    stamped.setRawHeader("X-Ondelo-Platform", m_settings.getPlatform().toLatin1());
    // Whoever reads the answer (XMLHttpRequest, an image) holds all of it:
    // one byte past the bound ends it as a failed request. The bytes are
    // counted as they arrive, asked for uncompressed so that nothing is
    // inflated unseen (what comes compressed all the same is inflated within
    // the bound); an announced length is refused before a byte of the body
    // comes.
    ODBoundedReply::askUncompressed(stamped);
    auto* reply = new ODBoundedReply(QNetworkAccessManager::createRequest(op, stamped, outgoingData),
                                     kMaxReplyBytes, this);
    const auto logCutOff = [reply] {
        if (reply->wasCutOff())
            qWarning().noquote() << "[OndeloNetworkManager]" << reply->errorString();
    };
    // A synchronous request is over before anyone can listen.
    if (reply->isFinished())
        logCutOff();
    else
        connect(reply, &QNetworkReply::errorOccurred, reply, logCutOff);
    return reply;
}

void OndeloNetworkManager::replyFinished(QNetworkReply* reply)
{
    reply->close();
}

void OndeloNetworkManager::logSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    // Never ignored, for the service's hosts least of all: whoever answers in
    // its place would get the password and the tokens. The request fails.
    QStringList reasons;
    for (const QSslError& error : errors)
        reasons.append(error.errorString());
    qWarning().noquote().nospace() << "[OndeloNetworkManager] refused the certificate of "
                                   << originOf(reply->url())
                                   << ": " << reasons.join(QStringLiteral("; "));
}
