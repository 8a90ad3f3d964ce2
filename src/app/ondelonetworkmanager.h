#pragma once

#include "app/ondelosettings.h"

#include <QNetworkAccessManager>
#include <QSslError>

class OndeloCookieJar;

// The access manager behind every HTTP request of the QML scene. It stamps
// the version, platform and user-agent headers the service expects, keeps the
// service's cookies across runs and logs every certificate it refuses (what
// is trusted is set process-wide: see odtrust.h).
class OndeloNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    // The largest answer taken from any host; the service's largest is far
    // smaller. A longer one is cut off and logged, and its request fails.
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

    explicit OndeloNetworkManager(QObject* parent = nullptr);

    OndeloCookieJar* ondeloCookieJar() const;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private slots:
    void replyFinished(QNetworkReply* reply);
    void logSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    OndeloSettings m_settings;
    OndeloCookieJar* m_cookieJar;
};
