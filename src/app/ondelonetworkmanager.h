#pragma once

#include "app/ondelosettings.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QSslError>
#include <QUrl>

class OndeloCookieJar;

// The access manager behind every HTTP request of the QML scene. It stamps
// the version, platform and user-agent headers the service expects, keeps the
// service's cookies across runs and lets no certificate error stop a request
// to the service's own hosts; every other host is verified as usual.
class OndeloNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit OndeloNetworkManager(QObject* parent = nullptr);

    OndeloCookieJar* ondeloCookieJar() const;

    // The service's own hosts: those of the web API, the web site and the
    // push-hub look-up as the build sets them, unless a program that talks to
    // the service somewhere else (a test's stand-in) names its own here. Only
    // scheme, host and port count.
    void setServiceHosts(const QList<QUrl>& hosts);
    QList<QUrl> serviceHosts() const;
    // Same scheme, host and port as one of the service's hosts.
    bool isServiceUrl(const QUrl& url) const;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private slots:
    void replyFinished(QNetworkReply* reply);
    void ignoreSSLErrors(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    OndeloSettings m_settings;
    OndeloCookieJar* m_cookieJar;
    QList<QUrl> m_serviceHosts;
};
