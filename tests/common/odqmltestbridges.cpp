#include "odqmltestbridges.h"

#include "odtestenvironment.h"
#include "odteststandin.h"

#include <QEventLoop>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

// The closed port is picked once, so refused() gives the same address on every read, as its
// CONSTANT property needs.
ODQmlTestStandin::ODQmlTestStandin(ODTestStandin* standin, QObject* parent)
    : QObject(parent)
    , m_standin(standin)
    , m_closedPort(ODTestEnvironment::freeLoopbackPort())
{
}

QString ODQmlTestStandin::api() const { return m_standin->apiHost(); }
QString ODQmlTestStandin::login() const { return m_standin->loginHost(); }
QString ODQmlTestStandin::hubInfo() const { return m_standin->hubInfoUrl(); }
QString ODQmlTestStandin::hub() const { return m_standin->hubUrl(); }
QString ODQmlTestStandin::analytics() const { return m_standin->analyticsUrl(); }
QString ODQmlTestStandin::social() const { return m_standin->ready().value(QStringLiteral("social")).toString(); }
QString ODQmlTestStandin::web() const { return m_standin->webUrl(); }
QString ODQmlTestStandin::refused() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_closedPort); }

QVariantMap ODQmlTestStandin::demo() const
{
    return m_standin->ready().value(QStringLiteral("demo")).toObject().toVariantMap();
}

QString ODQmlTestStandin::issueToken(int userId) { return m_standin->issueToken(userId); }
int ODQmlTestStandin::logPosition() { return m_standin->logPosition(); }

QVariantList ODQmlTestStandin::entries(int since, const QString& kind)
{
    QVariantList found;
    // Keeps only entries whose kind matches exactly, so an unknown kind gives an empty list; take
    // logPosition() before the action under test and pass it as `since`.
    for (const QJsonValue& entry : m_standin->log(since)) {
        if (entry.toObject().value(QStringLiteral("kind")).toString() == kind)
            found << entry.toObject().toVariantMap();
    }
    return found;
}

bool ODQmlTestStandin::script(const QVariant& spec)
{
    // Script values arrive wrapped; the control call wants plain JSON.
    const QVariant plain = spec.userType() == qMetaTypeId<QJSValue>() ? spec.value<QJSValue>().toVariant() : spec;
    // status starts at 0, so unless control reports 200 the script counts as not accepted.
    int status = 0;
    m_standin->control("POST", QStringLiteral("/script"), QJsonValue::fromVariant(plain), &status);
    return status == 200;
}

bool ODQmlTestStandin::clearScripts()
{
    int status = 0;
    m_standin->control("DELETE", QStringLiteral("/script"), QJsonValue(), &status);
    return status == 200;
}

QString ODQmlTestStandin::socialToken()
{
    QNetworkAccessManager manager;
    QNetworkRequest request(
        QUrl(social() + QStringLiteral("/dialog/oauth/allow?redirect_uri=http%3A%2F%2F127.0.0.1%2Fdone&state=s")));
    // Manual redirects keep the dialog's redirect as the reply itself, so its Location header
    // still holds the access_token. Example: a Location ending in access_token=abc&state=s gives
    // abc, since the capture stops at the first '&'. The 30 s timer ends the wait if the reply
    // never finishes.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const QString location = QString::fromUtf8(reply->rawHeader("Location"));
    delete reply;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("access_token=([^&]+)")).match(location);
    return match.hasMatch() ? match.captured(1) : QString();
}

void ODQmlLogCapture::begin()
{
    // The old capture is destroyed before the new one is made, so the two never exist at once.
    m_capture.reset();
    m_capture = std::make_unique<ODLogCapture>();
}

QVariantList ODQmlLogCapture::entries() const
{
    QVariantList list;
    if (!m_capture)
        return list;
    // Indexed by the numeric message type: type 1 maps to "warning" and 4 to "info"; anything
    // outside 0..4 becomes "other". Before begin(), entries() is empty.
    static const char* const levels[] = {"debug", "warning", "critical", "fatal", "info"};
    for (const ODLogCapture::Entry& entry : m_capture->entries()) {
        const int level = int(entry.type);
        list << QVariantMap{{QStringLiteral("level"), QString::fromLatin1(level >= 0 && level <= 4 ? levels[level] : "other")},
                            {QStringLiteral("message"), entry.message}};
    }
    return list;
}
