// The HTTP stack of the QML layer, used as the application uses it: the
// factory installed on a QQmlEngine, requests made by a QML XMLHttpRequest,
// against local HTTPS servers whose certificates are self-signed (made by the
// openssl command at test time) and which echo every request and set the
// cookies they are asked to: one stands for the service (its certificate
// trusted through ONDELO_EXTRA_CA_CERTS, as a local stand-in's is), the other
// is an impostor with a certificate of its own making. The cookie file is read
// by the test as it lies on disk.

#include "app/ondelocookiejar.h"
#include "app/ondelonetworkaccessmanagerfactory.h"
#include "app/ondelonetworkmanager.h"
#include "app/odtrust.h"
#include "common/odechoserver.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QtTest>

#include <unistd.h>

#include <memory>

namespace {

constexpr int kRequestTimeoutMs = 30000;
// The cookie file is due 3 s after the last cookie; this leaves room for a loaded machine.
constexpr int kSaveTimeoutMs = 30000;
// A timer may fire up to 5% early; anything earlier than this was not the debounced write.
constexpr qint64 kEarliestSaveMs = 2500;

const QByteArray kExpiry = "Fri, 01-Jan-2038 00:00:00 GMT";

// What a QML screen does: one XMLHttpRequest, its outcome kept in properties.
const QByteArray kRequestSnippet = R"(
import QtQml 2.2
import QtQuick 2.0
QtObject {
    property bool done: false
    property int status: -1
    property string responseText: ""
    property int imageStatus: -1
    property Component imageComponent: Component { Image {} }
    property var image: null
    function loadImage(url) {
        if (image)
            image.destroy()
        image = imageComponent.createObject(null, { source: url })
        imageStatus = Qt.binding(function() { return image.status })
    }
    function request(url, headers, method, body, synchronous) {
        done = false
        var xhr = new XMLHttpRequest()
        xhr.onreadystatechange = function() {
            if (xhr.readyState === XMLHttpRequest.DONE) {
                status = xhr.status
                responseText = xhr.responseText
                done = true
            }
        }
        xhr.open(method, url, !synchronous)
        for (var name in headers)
            xhr.setRequestHeader(name, headers[name])
        if (body)
            xhr.send(body)
        else
            xhr.send()
        // A synchronous request is over when send() returns.
        if (synchronous) {
            status = xhr.status
            responseText = xhr.responseText
            done = true
        }
    }
}
)";

// One run of the QML layer: an engine with the factory installed, as the
// window object sets it up. Destroying it is what quitting does to the managers.
class QmlScene
{
public:
    QmlScene()
    {
        m_engine.setNetworkAccessManagerFactory(&m_factory);
        QQmlComponent component(&m_engine);
        component.setData(kRequestSnippet, QUrl());
        m_requester.reset(component.create());
        if (!m_requester)
            qWarning() << component.errors();
    }

    bool isValid() const { return bool(m_requester); }
    QQmlEngine& engine() { return m_engine; }

    // Issues the request from QML and waits for it to finish.
    bool get(const QUrl& url, const QVariantMap& headers = {}) { return send(QStringLiteral("GET"), url, headers); }

    bool send(const QString& method, const QUrl& url, const QVariantMap& headers = {},
              const QString& body = QString(), bool synchronous = false)
    {
        QMetaObject::invokeMethod(m_requester.get(), "request", Q_ARG(QVariant, url.toString(QUrl::FullyEncoded)),
                                  Q_ARG(QVariant, headers), Q_ARG(QVariant, method), Q_ARG(QVariant, body),
                                  Q_ARG(QVariant, synchronous));
        return QTest::qWaitFor([this] { return m_requester->property("done").toBool(); }, kRequestTimeoutMs);
    }

    // Loads the picture as an Image of the scene and waits until it is
    // ready or has failed; its status.
    int loadImage(const QUrl& url)
    {
        QMetaObject::invokeMethod(m_requester.get(), "loadImage", Q_ARG(QVariant, url.toString(QUrl::FullyEncoded)));
        // Ready or Error.
        const bool settled = QTest::qWaitFor(
            [this] {
                const int status = m_requester->property("imageStatus").toInt();
                return status == 1 || status == 3;
            },
            kRequestTimeoutMs);
        return settled ? m_requester->property("imageStatus").toInt() : -1;
    }

    OndeloNetworkManager* manager() { return qobject_cast<OndeloNetworkManager*>(m_engine.networkAccessManager()); }

    int status() const { return m_requester->property("status").toInt(); }
    QString responseText() const { return m_requester->property("responseText").toString(); }

    // The request as the server saw it.
    QJsonObject echoedHeaders() const
    {
        return QJsonDocument::fromJson(responseText().toUtf8()).object().value(QStringLiteral("headers")).toObject();
    }

private:
    OndeloNetworkAccessManagerFactory m_factory;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_requester;
};

// Every message logged while the test runs, passed on to QtTest as well.
QtMessageHandler s_testFrameworkHandler = nullptr;
QMutex s_messagesMutex;
QStringList s_messages;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        const QMutexLocker locker(&s_messagesMutex);
        s_messages.append(message);
    }
    if (s_testFrameworkHandler)
        s_testFrameworkHandler(type, context, message);
}

QStringList loggedMessages()
{
    const QMutexLocker locker(&s_messagesMutex);
    return s_messages;
}

int fileErrorCount()
{
    return int(loggedMessages().count(QStringLiteral("IO error handling cookiejar file")));
}

// The body /sized sends: its pattern, `size` bytes of it.
QByteArray sizedBody(qint64 size)
{
    QByteArray body;
    body.reserve(int(size) + 16);
    while (body.size() < size)
        body += "0123456789abcdef";
    body.truncate(int(size));
    return body;
}

struct ReadAtFinished
{
    bool finished = false;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

// A caller in code that looks at its reply only once it has finished, as
// many do (the manager of a QML Image among them).
ReadAtFinished readAtFinished(QNetworkAccessManager* manager, const QString& method, const QUrl& url,
                              const QByteArray& body)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> reply;
    if (method == QLatin1String("GET"))
        reply.reset(manager->get(request));
    else if (method == QLatin1String("DELETE"))
        reply.reset(manager->deleteResource(request));
    else if (method == QLatin1String("POST"))
        reply.reset(manager->post(request, body));
    else if (method == QLatin1String("PUT"))
        reply.reset(manager->put(request, body));
    else
        reply.reset(manager->sendCustomRequest(request, method.toLatin1(), body));
    ReadAtFinished read;
    read.finished = QTest::qWaitFor([&reply] { return reply->isFinished(); }, kRequestTimeoutMs);
    read.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    read.error = reply->error();
    read.body = reply->readAll();
    return read;
}

QStringList cookieHeaderNames(const QJsonObject& headers)
{
    QStringList names;
    const QStringList pairs = headers.value(QStringLiteral("cookie")).toString().split(QStringLiteral("; "), Qt::SkipEmptyParts);
    for (const QString& pair : pairs)
        names.append(pair.section(QLatin1Char('='), 0, 0));
    names.sort();
    return names;
}

} // namespace

class TestOndeloNetworkManager : public QObject
{
    Q_OBJECT

public:
    explicit TestOndeloNetworkManager(const ODTestEnvironment& environment)
        : m_environment(environment)
    {
    }

private slots:
    void initTestCase();
    void init();

    void cleanup();

    void trustIsTheSystemsAndTheNamedFiles_data();
    void trustIsTheSystemsAndTheNamedFiles();
    void otherHostsWithAnUntrustedCertificateGetNothing_data();
    void otherHostsWithAnUntrustedCertificateGetNothing();
    void requestsCarryTheServiceHeaders_data();
    void requestsCarryTheServiceHeaders();
    void repliesAreBoundOnEveryByte_data();
    void repliesAreBoundOnEveryByte();
    void synchronousRequestsGetTheirAnswer_data();
    void synchronousRequestsGetTheirAnswer();
    void answersWithoutABodyAreNotJudgedByTheLengthTheyAnnounce_data();
    void answersWithoutABodyAreNotJudgedByTheLengthTheyAnnounce();
    void picturesUnderTheBoundLoad();
    void uploadDroppedBeforeItsEndLeavesNothingBehind();
    void persistentCookieIsWrittenSessionCookieIsNot();
    void burstOfCookiesGivesOneWriteAfterTheLast();
    void persistentCookieIsSentAgainAfterARestart();
    void cookieSetJustBeforeQuitIsNotWritten();
    void malformedLineIsSkipped_data();
    void malformedLineIsSkipped();
    void unusableCookieFileIsLoggedAndRequestsGoOn();
    void cookieFileIsTheUsersAlone_data();
    void cookieFileIsTheUsersAlone();

private:
    QUrl serverUrl(const QString& path, const QList<QByteArray>& setCookies = {}) const;
    QString cookiePath() const { return OndeloCookieJar::cookieFilePath(); }
    void trust(const QString& file);
    bool waitForCookieFile(int timeoutMs);

    const ODTestEnvironment& m_environment;
    // Stands for the service; an impostor.
    ODEchoServer m_service{QStringLiteral(OD_HTTPS_ECHO_SERVER)};
    ODEchoServer m_other{QStringLiteral(OD_HTTPS_ECHO_SERVER)};
    QString m_serviceCertificate;
    QString m_otherCertificate;
};

void TestOndeloNetworkManager::initTestCase()
{
    // QtTest installs its own handler once it runs; hand messages on to it.
    s_testFrameworkHandler = qInstallMessageHandler(captureMessage);

    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty(), "the openssl command is needed");
    // Two certificates of their own making, both for the address they serve.
    for (const QString& name : {QStringLiteral("service"), QStringLiteral("other")}) {
        const QString certificate = m_environment.root() + QLatin1Char('/') + name + QStringLiteral(".crt");
        const QString key = m_environment.root() + QLatin1Char('/') + name + QStringLiteral(".key");
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                       QStringLiteral("-out"), certificate});
        QVERIFY(openssl.waitForFinished(60000));
        QVERIFY2(openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0, openssl.readAll().constData());
        ODEchoServer& server = name == QLatin1String("service") ? m_service : m_other;
        QVERIFY(server.start(certificate, key));
        (name == QLatin1String("service") ? m_serviceCertificate : m_otherCertificate) = certificate;
    }
    trust(m_serviceCertificate);

    QCOMPARE(cookiePath(), m_environment.applicationDataDir() + QStringLiteral("/cookies"));
}

void TestOndeloNetworkManager::init()
{
    QFile::remove(cookiePath());
    QDir(cookiePath()).removeRecursively();
}

QUrl TestOndeloNetworkManager::serverUrl(const QString& path, const QList<QByteArray>& setCookies) const
{
    return m_service.url(path, setCookies);
}

bool TestOndeloNetworkManager::waitForCookieFile(int timeoutMs)
{
    return QTest::qWaitFor([this] { return QFileInfo(cookiePath()).isFile(); }, timeoutMs);
}

void TestOndeloNetworkManager::cleanup()
{
    if (qEnvironmentVariable(kODExtraCaCertificatesVariable) != m_serviceCertificate)
        trust(m_serviceCertificate);
}

void TestOndeloNetworkManager::trust(const QString& file)
{
    if (file.isNull())
        qunsetenv(kODExtraCaCertificatesVariable);
    else
        qputenv(kODExtraCaCertificatesVariable, QFile::encodeName(file));
    ODTrustExtraCaCertificates();
}

void TestOndeloNetworkManager::trustIsTheSystemsAndTheNamedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("serviceReached");
    QTest::addColumn<bool>("otherReached");
    QTest::addColumn<QString>("logged");
    // "service" and "other" stand for the servers' certificates; null: no variable.
    const QString trusting = QStringLiteral("[Certificates] trusting 1 certificate(s) of ");
    const QString unusable = QStringLiteral("[Certificates] cannot use ONDELO_EXTRA_CA_CERTS file ");
    QTest::newRow("the service's certificate named") << "service" << true << false << trusting;
    QTest::newRow("the other's certificate named") << "other" << false << true << trusting;
    QTest::newRow("no file named") << QString() << false << false << QString();
    QTest::newRow("a missing file") << "missing.pem" << false << false << unusable;
    QTest::newRow("a file with no certificate") << "garbage.pem" << false << false << unusable;
}

void TestOndeloNetworkManager::trustIsTheSystemsAndTheNamedFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, serviceReached);
    QFETCH(bool, otherReached);
    QFETCH(QString, logged);
    QString path = file;
    if (file == QLatin1String("service") || file == QLatin1String("other")) {
        path = file == QLatin1String("service") ? m_serviceCertificate : m_otherCertificate;
    } else if (!file.isNull()) {
        path = m_environment.root() + QLatin1Char('/') + file;
        QFile garbage(path);
        if (file == QLatin1String("garbage.pem"))
            QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write("not a certificate\n") > 0);
    }
    const int messagesBefore = loggedMessages().size();
    trust(path);
    if (!logged.isEmpty())
        QCOMPARE(loggedMessages().mid(messagesBefore).filter(logged + path).size(), 1);

    // The QML layer's requests and any other access manager of the process
    // (the update check, uploads, web views) alike: only a server whose
    // certificate is trusted hears anything.
    for (ODEchoServer* server : {&m_service, &m_other}) {
        const bool reached = server == &m_service ? serviceReached : otherReached;
        const int requestsBefore = server->requests().size();
        const QUrl url = server->url(QStringLiteral("/echo"));
        QmlScene scene;
        QVERIFY(scene.isValid());
        QVERIFY(scene.get(url, {{QStringLiteral("Authorization"), QStringLiteral("OAuth token-of-the-user")}}));
        QCOMPARE(scene.status(), reached ? 200 : 0);
        QNetworkAccessManager plain;
        std::unique_ptr<QNetworkReply> reply(plain.get(QNetworkRequest(url)));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kRequestTimeoutMs);
        QCOMPARE(reply->error(), reached ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(server->requests().size() - requestsBefore, reached ? 2 : 0);
    }
}

void TestOndeloNetworkManager::otherHostsWithAnUntrustedCertificateGetNothing_data()
{
    QTest::addColumn<bool>("picture");
    // The social network's graph asked with the user's token; a picture from a pushed comment.
    QTest::newRow("XMLHttpRequest") << false;
    QTest::newRow("Image") << true;
}

void TestOndeloNetworkManager::otherHostsWithAnUntrustedCertificateGetNothing()
{
    QFETCH(bool, picture);
    QmlScene scene;
    QVERIFY(scene.isValid());
    const int requestsBefore = m_other.requests().size();
    const QUrl other = m_other.url(QStringLiteral("/me/permissions"),
                                   {"stolen=1; Expires=Fri, 01 Jan 2038 00:00:00 GMT; Path=/"});
    QUrl withToken = other;
    withToken.setQuery(QStringLiteral("access_token=social-token-of-the-user&") + other.query());
    int status = -1;
    if (picture) {
        status = scene.loadImage(withToken);
    } else {
        QVERIFY(scene.get(withToken, {{QStringLiteral("Authorization"), QStringLiteral("OAuth token-of-the-user")}}));
        status = scene.status();
    }

    // The service, on the same address with a certificate the program
    // trusts, is still reached.
    QVERIFY(scene.get(serverUrl(QStringLiteral("/echo"))));
    QCOMPARE(scene.status(), 200);

    // The other host saw no request, and set no cookie.
    const QStringList seen = m_other.requests().mid(requestsBefore);
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(status, picture ? 3 /* Image.Error */ : 0);
    QVERIFY(scene.manager());
    QVERIFY(scene.manager()->cookieJar()->cookiesForUrl(other).isEmpty());
    QTest::qWait(OndeloCookieJar::kSaveDelayMs + 1000);
    QVERIFY(!QFileInfo::exists(cookiePath()));
    QVERIFY(!loggedMessages()
                 .filter(QStringLiteral("[OndeloNetworkManager] refused the certificate of %1: ")
                             .arg(m_other.url(QString()).toString(QUrl::StripTrailingSlash)))
                 .isEmpty());
}

void TestOndeloNetworkManager::requestsCarryTheServiceHeaders_data()
{
    QTest::addColumn<bool>("fromQml");
    QTest::addColumn<QVariantMap>("callerHeaders");

    QTest::newRow("XMLHttpRequest") << true << QVariantMap();
    QTest::newRow("XMLHttpRequest with its own version and platform")
        << true << QVariantMap{{QStringLiteral("X-Ondelo-Version"), QStringLiteral("1.0")},
                               {QStringLiteral("X-Ondelo-Platform"), QStringLiteral("Linux")}};
    // XMLHttpRequest may not set a user agent; code with the manager in hand can.
    QTest::newRow("request from code with its own user agent, version and platform")
        << false << QVariantMap{{QStringLiteral("User-Agent"), QStringLiteral("Mozilla/5.0 (X11; Linux x86_64)")},
                                {QStringLiteral("X-Ondelo-Version"), QStringLiteral("1.0")},
                                {QStringLiteral("X-Ondelo-Platform"), QStringLiteral("Linux")}};
}

void TestOndeloNetworkManager::requestsCarryTheServiceHeaders()
{
    QFETCH(bool, fromQml);
    QFETCH(QVariantMap, callerHeaders);

    QmlScene scene;
    QVERIFY(scene.isValid());
    QJsonObject seen;
    if (fromQml) {
        QVERIFY(scene.get(serverUrl(QStringLiteral("/echo")), callerHeaders));
        QCOMPARE(scene.status(), 200);
        seen = scene.echoedHeaders();
    } else {
        auto* manager = qobject_cast<OndeloNetworkManager*>(scene.engine().networkAccessManager());
        QVERIFY(manager);
        QNetworkRequest request(serverUrl(QStringLiteral("/echo")));
        for (auto it = callerHeaders.cbegin(); it != callerHeaders.cend(); ++it)
            request.setRawHeader(it.key().toLatin1(), it.value().toString().toLatin1());
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        QByteArray body;
        QObject::connect(reply.get(), &QIODevice::readyRead, [&] { body += reply->readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kRequestTimeoutMs);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        seen = QJsonDocument::fromJson(body).object().value(QStringLiteral("headers")).toObject();
    }

    const OndeloSettings settings;
    QCOMPARE(seen.value(QStringLiteral("x-ondelo-version")).toString(), QStringLiteral("31.5"));
    QCOMPARE(seen.value(QStringLiteral("x-ondelo-platform")).toString(), QStringLiteral("OSX"));
    QCOMPARE(seen.value(QStringLiteral("user-agent")).toString(), settings.getUserAgent());
    QVERIFY(seen.value(QStringLiteral("user-agent")).toString().startsWith(QStringLiteral("Ondelo App 31.5 (Macintosh; U; Intel ")));
    // Asked for as it is: what arrives is what is counted against the bound.
    QCOMPARE(seen.value(QStringLiteral("accept-encoding")).toString(), QStringLiteral("identity"));
}

void TestOndeloNetworkManager::repliesAreBoundOnEveryByte_data()
{
    // Who reads: a QML XMLHttpRequest (as the answer comes), a QML Image (once
    // it has finished), or code that looks only at the finished reply.
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("logged");

    const qint64 bound = OndeloNetworkManager::kMaxReplyBytes;
    const QString sized = QStringLiteral("size=%1&framing=%2");
    const QString picture = QStringLiteral("size=%1&framing=%2&fill=picture");
    const QString larger = QStringLiteral("[OndeloNetworkManager] the answer of %1 is larger than 16777216 bytes (");
    const QString xhr = QStringLiteral("XMLHttpRequest");
    const QString image = QStringLiteral("Image");
    const QString atFinished = QStringLiteral("finished");
    QTest::newRow("the bound, its length announced") << xhr << "GET" << sized.arg(bound).arg("length") << true << QString();
    QTest::newRow("the bound, ended by closing") << xhr << "GET" << sized.arg(bound).arg("close") << true << QString();
    QTest::newRow("the bound, in chunks") << xhr << "GET" << sized.arg(bound).arg("chunked") << true << QString();
    QTest::newRow("one past, its length announced")
        << xhr << "GET" << sized.arg(bound + 1).arg("length") << false << larger + QStringLiteral("16777217): cut off");
    QTest::newRow("one past, ended by closing") << xhr << "GET" << sized.arg(bound + 1).arg("close") << false << larger;
    QTest::newRow("40 MiB in chunks") << xhr << "GET" << sized.arg(40 * 1024 * 1024).arg("chunked") << false << larger;

    // Every method, with a body and without, and every reader.
    QTest::newRow("POST, three short, ended by closing")
        << xhr << "POST" << sized.arg(bound - 3).arg("close") << true << QString();
    QTest::newRow("POST, one past, ended by closing") << xhr << "POST" << sized.arg(bound + 1).arg("close") << false << larger;
    QTest::newRow("PUT, the bound, in chunks") << xhr << "PUT" << sized.arg(bound).arg("chunked") << true << QString();
    QTest::newRow("PUT, one past, in chunks") << xhr << "PUT" << sized.arg(bound + 1).arg("chunked") << false << larger;
    QTest::newRow("PATCH, three short, its length announced")
        << xhr << "PATCH" << sized.arg(bound - 3).arg("length") << true << QString();
    QTest::newRow("PATCH, 40 MiB in chunks") << xhr << "PATCH" << sized.arg(40 * 1024 * 1024).arg("chunked") << false << larger;
    QTest::newRow("DELETE, one past, ended by closing") << xhr << "DELETE" << sized.arg(bound + 1).arg("close") << false << larger;
    QTest::newRow("Image, three short, its length announced")
        << image << "GET" << picture.arg(bound - 3).arg("length") << true << QString();
    QTest::newRow("Image, the bound, in chunks") << image << "GET" << picture.arg(bound).arg("chunked") << true << QString();
    QTest::newRow("Image, one past, in chunks") << image << "GET" << picture.arg(bound + 1).arg("chunked") << false << larger;
    QTest::newRow("Image, 32 MiB ended by closing")
        << image << "GET" << sized.arg(32 * 1024 * 1024).arg("close") << false << larger;
    QTest::newRow("read at finished, the bound, ended by closing")
        << atFinished << "GET" << sized.arg(bound).arg("close") << true << QString();
    QTest::newRow("read at finished, one past, ended by closing")
        << atFinished << "GET" << sized.arg(bound + 1).arg("close") << false << larger;
    QTest::newRow("read at finished, POST, three short, in chunks")
        << atFinished << "POST" << sized.arg(bound - 3).arg("chunked") << true << QString();
    QTest::newRow("read at finished, POST, one past, in chunks")
        << atFinished << "POST" << sized.arg(bound + 1).arg("chunked") << false << larger;
    QTest::newRow("read at finished, PUT, 40 MiB ended by closing")
        << atFinished << "PUT" << sized.arg(40 * 1024 * 1024).arg("close") << false << larger;
    QTest::newRow("read at finished, DELETE, the bound, its length announced")
        << atFinished << "DELETE" << sized.arg(bound).arg("length") << true << QString();
    QTest::newRow("read at finished, custom verb with a body, one past, ended by closing")
        << atFinished << "PURGE" << sized.arg(bound + 1).arg("close") << false << larger;
    QTest::newRow("read at finished, custom verb with a body, the bound, in chunks")
        << atFinished << "PURGE" << sized.arg(bound).arg("chunked") << true << QString();

    // Compressed although asked for as it is (stored pre-compressed): inflated
    // here, the inflated bytes counted; labels that name no compression are
    // the body as it is.
    const QString encoded = QStringLiteral("size=%1&encoding=%2&framing=%3");
    QTest::newRow("a short answer gzip-compressed all the same")
        << xhr << "GET" << QStringLiteral("size=1000&encoding=gzip") << true << QString();
    for (const char* encoding : {"gzip", "deflate", "deflate-raw", "none", "UTF-8"}) {
        QTest::addRow("100,023 characters, %s", encoding)
            << xhr << "GET" << encoded.arg(100023).arg(encoding).arg("length") << true << QString();
    }
    // Several gzip members, read apart: at their boundary, or with the
    // first byte of the second one read with the first.
    for (int split : {0, 1}) {
        QTest::addRow("two gzip members read apart, %d byte(s) of the second read with the first", split)
            << xhr << "GET" << QStringLiteral("size=100023&encoding=gzip-members&split=%1").arg(split) << true << QString();
    }
    QTest::newRow("two gzip members read apart, in chunks, read at finished")
        << atFinished << "GET" << QStringLiteral("size=100023&encoding=gzip-members&framing=chunked") << true << QString();
    QTest::newRow("gzip in chunks, read at finished")
        << atFinished << "GET" << encoded.arg(100023).arg("gzip").arg("chunked") << true << QString();
    QTest::newRow("gzip, the bound inflated") << xhr << "GET" << encoded.arg(bound).arg("gzip").arg("close") << true << QString();
    QTest::newRow("gzip, one past inflated")
        << xhr << "POST" << encoded.arg(bound + 1).arg("gzip").arg("length") << false << larger;
    QTest::newRow("1 GiB of zeros gzip-compressed, read at finished")
        << atFinished << "GET" << QStringLiteral("size=1073741824&fill=zero&encoding=gzip") << false << larger;
    // Compressed bytes that inflate to nothing, without end: no answer within
    // the bound takes that many compressed.
    const QString endless = QStringLiteral("[OndeloNetworkManager] the answer of %1 came compressed, ");
    QTest::newRow("endless gzip that inflates to nothing")
        << xhr << "GET" << QStringLiteral("size=0&encoding=gzip-endless") << false << endless;
    QTest::newRow("endless empty gzip members")
        << xhr << "GET" << QStringLiteral("size=0&encoding=gzip-endless-members") << false << endless;
    QTest::newRow("Image, endless gzip that inflates to nothing")
        << image << "GET" << QStringLiteral("size=0&encoding=gzip-endless") << false << endless;
    QTest::newRow("read at finished, POST, endless deflate that inflates to nothing")
        << atFinished << "POST" << QStringLiteral("size=0&encoding=deflate-endless") << false << endless;
    QTest::newRow("a compression not read here")
        << xhr << "GET" << encoded.arg(1000).arg("br").arg("length") << false
        << QStringLiteral("[OndeloNetworkManager] the answer of %1 came compressed (br) although it was asked "
                          "for as it is: refused");

    // The framing ends the transfer, not the compressed stream: a stream
    // cut short (in its middle, or in the check that ends it) inflates to
    // part of the answer, which is no answer, however it was ended.
    const QString shortened =
        QStringLiteral("[OndeloNetworkManager] the answer of %1 came compressed and ended before its compressed "
                       "stream did: refused");
    const QString cut = QStringLiteral("size=100023&encoding=%1&framing=%2&cut=%3");
    const QList<QPair<const char*, const char*>> framings = {
        {"length", "its length announced"}, {"chunked", "in chunks"}, {"close", "ended by closing"}};
    for (const auto& framing : framings) {
        for (const char* encoding : {"gzip", "deflate", "deflate-raw"}) {
            if (qstrcmp(framing.first, "length") != 0) {
                QTest::addRow("100,023 characters, %s, %s", encoding, framing.second)
                    << xhr << "GET" << encoded.arg(100023).arg(encoding).arg(framing.first) << true << QString();
            }
            QTest::addRow("%s cut in half, %s", encoding, framing.second)
                << xhr << "GET" << cut.arg(encoding, framing.first, "half") << false << shortened;
        }
        for (int trailer : {4, 8}) {
            QTest::addRow("gzip without the last %d bytes of its trailer, %s", trailer, framing.second)
                << xhr << "GET" << cut.arg("gzip", framing.first, QStringLiteral("trailer%1").arg(trailer)) << false
                << shortened;
        }
    }
    QTest::newRow("read at finished, gzip cut in half, in chunks")
        << atFinished << "GET" << cut.arg("gzip", "chunked", "half") << false << shortened;
    QTest::newRow("read at finished, POST, deflate without its check, its length announced")
        << atFinished << "POST" << cut.arg("deflate", "length", "trailer4") << false << shortened;
    QTest::newRow("read at finished, gzip without its trailer, ended by closing")
        << atFinished << "GET" << cut.arg("gzip", "close", "trailer8") << false << shortened;
    // A member ended is a whole body only when no other one was begun; bytes
    // after it that begin none are no part of it.
    QTest::newRow("two gzip members, the second cut short")
        << xhr << "GET" << QStringLiteral("size=100023&encoding=gzip-members&cut=trailer4") << false << shortened;
    QTest::newRow("gzip, the first byte of another member after it")
        << xhr << "GET" << QStringLiteral("size=100023&encoding=gzip&tail=1f") << false << shortened;
    QTest::newRow("gzip, a zero byte after it") << xhr << "GET" << QStringLiteral("size=100023&encoding=gzip&tail=00")
                                                << true << QString();
    QTest::newRow("gzip, two line ends after it")
        << xhr << "GET" << QStringLiteral("size=100023&encoding=gzip&tail=0a0a") << true << QString();
    QTest::newRow("deflate, bytes after it")
        << xhr << "GET" << QStringLiteral("size=100023&encoding=deflate&tail=1f8b08") << true << QString();
    // An error status is an answer whose body its reader reads too: Qt tells
    // of the status once the transfer is over, and a compressed body cut
    // short by then is no more that answer than a 200's would be.
    QTest::newRow("404, gzip cut in half")
        << xhr << "GET" << QStringLiteral("size=100023&encoding=gzip&cut=half&status=404") << false << shortened;
    QTest::newRow("500, deflate without its check, in chunks")
        << xhr << "GET" << QStringLiteral("size=100023&encoding=deflate&framing=chunked&cut=trailer4&status=500")
        << false << shortened;
    QTest::newRow("read at finished, 403, gzip without its trailer, ended by closing")
        << atFinished << "GET" << QStringLiteral("size=100023&encoding=gzip&framing=close&cut=trailer8&status=403")
        << false << shortened;

    // A coding is named by its token, whatever follows it.
    const QString labelled = QStringLiteral("size=100023&encoding=%1&label=%2");
    QTest::newRow("labelled gzip;q=1") << xhr << "GET" << labelled.arg("gzip", "gzip;q=1") << true << QString();
    QTest::newRow("labelled GZIP ; foo=bar")
        << xhr << "GET" << labelled.arg("gzip", "GZIP ; foo=bar") << true << QString();
    QTest::newRow("labelled deflate;x=1, read at finished")
        << atFinished << "GET" << labelled.arg("deflate", "deflate;x=1") << true << QString();
    QTest::newRow("labelled gzip, identity") << xhr << "GET" << labelled.arg("gzip", "gzip, identity") << true << QString();
    QTest::newRow("labelled br;q=1")
        << xhr << "GET" << labelled.arg("gzip", "br;q=1") << false
        << QStringLiteral("[OndeloNetworkManager] the answer of %1 came compressed (br;q=1) although it was asked "
                          "for as it is: refused");
}

void TestOndeloNetworkManager::repliesAreBoundOnEveryByte()
{
    QFETCH(QString, reader);
    QFETCH(QString, method);
    QFETCH(QString, query);
    QFETCH(bool, whole);
    QFETCH(QString, logged);

    QUrl url = serverUrl(QStringLiteral("/sized"));
    const QString shown = url.toString();
    url.setQuery(query);
    const qint64 size = QUrlQuery(url).queryItemValue(QStringLiteral("size")).toLongLong();
    const bool picture = QUrlQuery(url).queryItemValue(QStringLiteral("fill")) == QLatin1String("picture");
    const bool withBody = method != QLatin1String("GET") && method != QLatin1String("DELETE");
    const QByteArray body = withBody ? QByteArrayLiteral("name=value") : QByteArray();
    const int messagesBefore = loggedMessages().size();
    QmlScene scene;
    QVERIFY(scene.isValid());

    // What the reader was given: its status and body (an Image: whether it is Ready).
    int status = -1;
    QByteArray given;
    if (reader == QLatin1String("Image")) {
        const int imageStatus = scene.loadImage(url);
        QVERIFY2(imageStatus != -1, "neither ready nor failed");
        status = imageStatus == 1 /* Image.Ready */ ? 200 : 0;
    } else if (reader == QLatin1String("XMLHttpRequest")) {
        QVERIFY(scene.send(method, url, {}, QString::fromLatin1(body)));
        status = scene.status();
        given = scene.responseText().toLatin1();
    } else {
        const ReadAtFinished read = readAtFinished(scene.manager(), method, url, body);
        QVERIFY2(read.finished, "never finished");
        status = read.error == QNetworkReply::NoError ? read.status : 0;
        given = read.body;
    }

    const QStringList cutOff = loggedMessages().mid(messagesBefore).filter(QStringLiteral("[OndeloNetworkManager] the answer of "));
    if (whole) {
        // Every byte, unchanged.
        QCOMPARE(status, 200);
        if (reader != QLatin1String("Image") && !picture) {
            QCOMPARE(given.size(), int(size));
            QVERIFY(given == sizedBody(size));
        }
        QVERIFY2(cutOff.isEmpty(), qPrintable(cutOff.join(QLatin1Char('\n'))));
    } else {
        // A failed request: the reader has nothing of it, and the log says why.
        QCOMPARE(status, 0);
        QCOMPARE(given, QByteArray());
        QCOMPARE(cutOff.size(), 1);
        QVERIFY2(cutOff.first().startsWith(logged.arg(shown)), qPrintable(cutOff.first()));
    }
    // Qt's own word that a reply it had failed was failed again.
    const QStringList failedTwice = loggedMessages().mid(messagesBefore).filter(QStringLiteral("must only be called once"));
    QVERIFY2(failedTwice.isEmpty(), qPrintable(failedTwice.join(QLatin1Char('\n'))));
}

void TestOndeloNetworkManager::synchronousRequestsGetTheirAnswer_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("logged");

    QTest::newRow("200") << "GET" << "size=100" << 200 << 100 << QString();
    QTest::newRow("404 with a body") << "GET" << "size=100&status=404" << 404 << 100 << QString();
    QTest::newRow("POST, 200") << "POST" << "size=100023&framing=chunked" << 200 << 100023 << QString();
    QTest::newRow("gzip-compressed") << "GET" << "size=100023&encoding=gzip" << 200 << 100023 << QString();
    QTest::newRow("gzip labelled with a parameter")
        << "GET" << "size=100023&encoding=gzip&label=gzip;q=1" << 200 << 100023 << QString();
    // The bound holds for them too, and so does the end of a compressed stream.
    QTest::newRow("one past the bound")
        << "GET" << QStringLiteral("size=%1&framing=close").arg(OndeloNetworkManager::kMaxReplyBytes + 1) << 0 << 0
        << QStringLiteral("[OndeloNetworkManager] the answer of %1 is larger than 16777216 bytes (");
    const QString shortened =
        QStringLiteral("[OndeloNetworkManager] the answer of %1 came compressed and ended before its compressed "
                       "stream did: refused");
    QTest::newRow("gzip cut in half") << "GET" << "size=100023&encoding=gzip&cut=half" << 0 << 0 << shortened;
    QTest::newRow("POST, deflate without its check, in chunks")
        << "POST" << "size=100023&encoding=deflate&framing=chunked&cut=trailer4" << 0 << 0 << shortened;
    QTest::newRow("404, gzip-compressed") << "GET" << "size=100023&encoding=gzip&status=404" << 404 << 100023 << QString();
    QTest::newRow("404, gzip cut in half") << "GET" << "size=100023&encoding=gzip&cut=half&status=404" << 0 << 0 << shortened;
    // A transfer broken off fails as it is: nothing of it was cut off here.
    QTest::newRow("gzip, the connection closed before the length it announced")
        << "GET" << "size=100023&encoding=gzip&cut=half&announce=whole" << 0 << 0 << QString();
}

void TestOndeloNetworkManager::synchronousRequestsGetTheirAnswer()
{
    QFETCH(QString, method);
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(int, length);
    QFETCH(QString, logged);

    QUrl url = serverUrl(QStringLiteral("/sized"));
    const QString shown = url.toString();
    url.setQuery(query);
    const int messagesBefore = loggedMessages().size();
    QmlScene scene;
    QVERIFY(scene.isValid());
    QVERIFY(scene.send(method, url, {}, method == QLatin1String("POST") ? QStringLiteral("name=value") : QString(), true));
    QCOMPARE(scene.status(), status);
    QCOMPARE(scene.responseText().size(), length);
    QVERIFY(scene.responseText().toLatin1() == sizedBody(length));
    const QStringList cutOff = loggedMessages().mid(messagesBefore).filter(QStringLiteral("[OndeloNetworkManager] "));
    if (logged.isEmpty()) {
        QVERIFY2(cutOff.isEmpty(), qPrintable(cutOff.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(cutOff.size(), 1);
        QVERIFY2(cutOff.first().startsWith(logged.arg(shown)), qPrintable(cutOff.first()));
    }
}

void TestOndeloNetworkManager::answersWithoutABodyAreNotJudgedByTheLengthTheyAnnounce_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");

    // The length a GET would get, past the bound; no byte of it follows.
    const QString past = QStringLiteral("size=%1").arg(OndeloNetworkManager::kMaxReplyBytes + 1);
    QTest::newRow("HEAD") << "HEAD" << past << 200;
    QTest::newRow("304 Not Modified") << "GET" << past + QStringLiteral("&status=304") << 304;
}

void TestOndeloNetworkManager::answersWithoutABodyAreNotJudgedByTheLengthTheyAnnounce()
{
    QFETCH(QString, method);
    QFETCH(QString, query);
    QFETCH(int, status);

    QUrl url = serverUrl(QStringLiteral("/sized"));
    url.setQuery(query);
    const int messagesBefore = loggedMessages().size();
    QmlScene scene;
    QVERIFY(scene.isValid());
    QVERIFY(scene.send(method, url));
    QCOMPARE(scene.status(), status);
    QCOMPARE(scene.responseText(), QString());
    const QStringList cutOff = loggedMessages().mid(messagesBefore).filter(QStringLiteral("[OndeloNetworkManager] the answer of "));
    QVERIFY2(cutOff.isEmpty(), qPrintable(cutOff.join(QLatin1Char('\n'))));
}

void TestOndeloNetworkManager::picturesUnderTheBoundLoad()
{
    // An Image reads its answer only once the reply has finished, and
    // through a reader that looks ahead before it decodes.
    QmlScene scene;
    QVERIFY(scene.isValid());
    QCOMPARE(scene.loadImage(serverUrl(QStringLiteral("/picture"))), 1 /* Image.Ready */);
}

void TestOndeloNetworkManager::uploadDroppedBeforeItsEndLeavesNothingBehind()
{
    // A body given as bytes is sent from a buffer that Qt hands to the reply
    // the manager returns; a request dropped mid-upload (an XMLHttpRequest
    // aborted or collected) deletes that reply at once, while the transfer
    // underneath still reads the body. Large enough to be a mapping of its
    // own, freed memory is gone rather than merely reused.
    constexpr int kBodyBytes = 64 * 1024 * 1024;
    QmlScene scene;
    QVERIFY(scene.isValid());
    OndeloNetworkManager* manager = scene.manager();
    QVERIFY(manager);
    for (int round = 1; round <= 5; ++round) {
        const QString path = QStringLiteral("/upload/%1").arg(round);
        QNetworkRequest request(serverUrl(path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        QPointer<QNetworkReply> reply = manager->post(request, QByteArray(kBodyBytes, 'u'));
        bool uploading = false;
        connect(reply, &QNetworkReply::uploadProgress, reply, [&uploading](qint64 sent, qint64) {
            uploading = uploading || sent > 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(uploading, kRequestTimeoutMs);
        QVERIFY(reply && !reply->isFinished());
        // Dropped, as an aborted or collected XMLHttpRequest drops it.
        reply->disconnect();
        delete reply;
        // The transfer underneath goes on until it is told to stop; the body
        // never arrives whole.
        const QString ended = QStringLiteral("%1 received ").arg(path);
        QTRY_VERIFY_WITH_TIMEOUT(!m_service.requests().filter(ended).isEmpty(), kRequestTimeoutMs);
        const QString seen = m_service.requests().filter(ended).constFirst();
        QVERIFY2(!seen.endsWith(QStringLiteral(" received %1 of %1").arg(kBodyBytes)), qPrintable(seen));
        QTest::qWait(200);
    }
    // The manager still works.
    QVERIFY(scene.get(serverUrl(QStringLiteral("/echo"))));
    QCOMPARE(scene.status(), 200);
}

void TestOndeloNetworkManager::persistentCookieIsWrittenSessionCookieIsNot()
{
    QmlScene scene;
    QVERIFY(scene.isValid());
    QVERIFY(scene.get(serverUrl(QStringLiteral("/login"),
                                {"persist=kept; Secure; HttpOnly; Expires=Fri, 01 Jan 2038 00:00:00 GMT; Path=/",
                                 "session=temp; Path=/"})));
    const QDateTime answered = QDateTime::currentDateTime();
    QCOMPARE(scene.status(), 200);

    // Both are used during the run.
    QVERIFY(scene.get(serverUrl(QStringLiteral("/echo"))));
    QCOMPARE(cookieHeaderNames(scene.echoedHeaders()), QStringList({QStringLiteral("persist"), QStringLiteral("session")}));

    QTest::qWait(1000);
    QVERIFY2(!QFileInfo::exists(cookiePath()), "written before the delay was over");

    QVERIFY(waitForCookieFile(kSaveTimeoutMs));
    const QDateTime written = QFileInfo(cookiePath()).fileTime(QFileDevice::FileModificationTime);
    QVERIFY2(answered.msecsTo(written) >= kEarliestSaveMs, qPrintable(QString::number(answered.msecsTo(written))));
    QCOMPARE(odReadFile(cookiePath()),
             "persist=kept; secure; HttpOnly; expires=" + kExpiry + "; domain=127.0.0.1; path=/\n");
}

void TestOndeloNetworkManager::burstOfCookiesGivesOneWriteAfterTheLast()
{
    // A file left by an earlier run, also reachable by a second name: the
    // rewrite must leave the old content whole until the new one is complete.
    const QByteArray earlier = "other=1; expires=" + kExpiry + "; domain=example.org; path=/\n";
    {
        QDir().mkpath(m_environment.applicationDataDir());
        QFile file(cookiePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    const QString secondName = m_environment.root() + QStringLiteral("/cookies-as-it-was");
    QVERIFY(::link(QFile::encodeName(cookiePath()).constData(), QFile::encodeName(secondName).constData()) == 0);
    const QDateTime before = QFileInfo(cookiePath()).fileTime(QFileDevice::FileModificationTime);

    QmlScene scene;
    QVERIFY(scene.isValid());
    QVERIFY(scene.get(serverUrl(QStringLiteral("/first"), {"first=1; Expires=Fri, 01 Jan 2038 00:00:00 GMT"})));
    const QDateTime firstAnswered = QDateTime::currentDateTime();
    QTest::qWait(2000);
    QVERIFY(scene.get(serverUrl(QStringLiteral("/second"), {"second=2; Expires=Fri, 01 Jan 2038 00:00:00 GMT"})));
    const QDateTime secondAnswered = QDateTime::currentDateTime();
    QVERIFY(firstAnswered.msecsTo(secondAnswered) >= 2000);

    // 3.5 s after the first cookie: a write timed from it would be there by now.
    QTest::qWait(1500);
    QCOMPARE(QFileInfo(cookiePath()).fileTime(QFileDevice::FileModificationTime), before);

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(cookiePath()).fileTime(QFileDevice::FileModificationTime) != before,
                             kSaveTimeoutMs);
    const QDateTime written = QFileInfo(cookiePath()).fileTime(QFileDevice::FileModificationTime);
    QVERIFY2(secondAnswered.msecsTo(written) >= kEarliestSaveMs,
             qPrintable(QString::number(secondAnswered.msecsTo(written))));
    const QByteArray expected = earlier + "first=1; expires=" + kExpiry + "; domain=127.0.0.1; path=/\n"
                                + "second=2; expires=" + kExpiry + "; domain=127.0.0.1; path=/\n";
    QCOMPARE(odReadFile(cookiePath()), expected);
    QCOMPARE(odReadFile(secondName), earlier);

    // And no second write follows.
    QTest::qWait(OndeloCookieJar::kSaveDelayMs + 1000);
    QCOMPARE(QFileInfo(cookiePath()).fileTime(QFileDevice::FileModificationTime), written);
}

void TestOndeloNetworkManager::persistentCookieIsSentAgainAfterARestart()
{
    {
        QmlScene scene;
        QVERIFY(scene.isValid());
        QVERIFY(scene.get(serverUrl(QStringLiteral("/login"),
                                    {"persist=kept; Expires=Fri, 01 Jan 2038 00:00:00 GMT", "session=temp"})));
        QVERIFY(waitForCookieFile(kSaveTimeoutMs));
    }

    const int messagesBefore = loggedMessages().size();
    QmlScene restarted;
    QVERIFY(restarted.isValid());
    QVERIFY(restarted.get(serverUrl(QStringLiteral("/echo"))));
    QCOMPARE(restarted.status(), 200);
    QCOMPARE(cookieHeaderNames(restarted.echoedHeaders()), QStringList({QStringLiteral("persist")}));
    QCOMPARE(restarted.echoedHeaders().value(QStringLiteral("cookie")).toString(), QStringLiteral("persist=kept"));
    const QRegularExpression jarLine(QStringLiteral("^\\[SetCookieJar\\] OndeloCookieJar\\(0x[0-9a-f]+\\)$"));
    QCOMPARE(loggedMessages().mid(messagesBefore).filter(jarLine).size(), 1);
}

void TestOndeloNetworkManager::cookieSetJustBeforeQuitIsNotWritten()
{
    {
        QmlScene scene;
        QVERIFY(scene.isValid());
        QVERIFY(scene.get(serverUrl(QStringLiteral("/login"), {"late=1; Expires=Fri, 01 Jan 2038 00:00:00 GMT"})));
    }
    QTest::qWait(OndeloCookieJar::kSaveDelayMs + 1000);
    QVERIFY(!QFileInfo::exists(cookiePath()));
}

void TestOndeloNetworkManager::malformedLineIsSkipped_data()
{
    QTest::addColumn<QByteArray>("malformed");

    QTest::newRow("no name") << QByteArray("=value; expires=" + kExpiry + "; domain=127.0.0.1; path=/");
    QTest::newRow("no equals sign") << QByteArray("garbage");
    QTest::newRow("only separators") << QByteArray(";;; ;");
    QTest::newRow("binary") << QByteArray("\x01\x02\xff\xfe\x80", 5);
    QTest::newRow("empty") << QByteArray();
}

void TestOndeloNetworkManager::malformedLineIsSkipped()
{
    QFETCH(QByteArray, malformed);
    QDir().mkpath(m_environment.applicationDataDir());
    {
        QFile file(cookiePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("before=1; expires=" + kExpiry + "; domain=127.0.0.1; path=/\n" + malformed + "\n"
                   + "after=2; expires=" + kExpiry + "; domain=127.0.0.1; path=/\n");
    }

    QmlScene scene;
    QVERIFY(scene.isValid());
    QVERIFY(scene.get(serverUrl(QStringLiteral("/echo"))));
    QCOMPARE(scene.status(), 200);
    QCOMPARE(scene.echoedHeaders().value(QStringLiteral("cookie")).toString(), QStringLiteral("before=1; after=2"));
}

void TestOndeloNetworkManager::unusableCookieFileIsLoggedAndRequestsGoOn()
{
    // A folder where the file should be: it can be neither read nor replaced.
    QVERIFY(QDir().mkpath(cookiePath()));

    const int errorsBefore = fileErrorCount();
    QmlScene scene;
    QVERIFY(scene.isValid());
    QVERIFY(scene.get(serverUrl(QStringLiteral("/login"), {"persist=kept; Expires=Fri, 01 Jan 2038 00:00:00 GMT"})));
    QCOMPARE(scene.status(), 200);
    // One when the jar was made and could not read; one when the save could not write.
    QTRY_COMPARE_WITH_TIMEOUT(fileErrorCount(), errorsBefore + 2, kSaveTimeoutMs);

    QVERIFY(scene.get(serverUrl(QStringLiteral("/echo"))));
    QCOMPARE(scene.echoedHeaders().value(QStringLiteral("cookie")).toString(), QStringLiteral("persist=kept"));
    QVERIFY(QFileInfo(cookiePath()).isDir());
}

void TestOndeloNetworkManager::cookieFileIsTheUsersAlone_data()
{
    QTest::addColumn<bool>("earlierRun");
    QTest::newRow("first run") << false;
    QTest::newRow("a file an earlier version left readable by all") << true;
}

void TestOndeloNetworkManager::cookieFileIsTheUsersAlone()
{
    // The service's cookies stand for the user's session.
    QFETCH(bool, earlierRun);
    const QString organisationFolder = m_environment.dataHome() + QStringLiteral("/ondelo");
    QVERIFY(QDir(organisationFolder).removeRecursively());
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileDevice::Permissions enterable =
        readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (earlierRun) {
        QVERIFY(QDir().mkpath(m_environment.applicationDataDir()));
        QVERIFY(QFile::setPermissions(organisationFolder, enterable));
        QVERIFY(QFile::setPermissions(m_environment.applicationDataDir(), enterable));
        QFile file(cookiePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier=1; expires=" + kExpiry + "; domain=127.0.0.1; path=/\n");
        QVERIFY(file.setPermissions(readable));
    }

    QmlScene scene;
    QVERIFY(scene.isValid());
    // Made private as soon as the jar reads it.
    QVERIFY(scene.manager());
    if (earlierRun)
        QCOMPARE(odFileMode(cookiePath()), 0600);
    QVERIFY(scene.get(serverUrl(QStringLiteral("/login"), {"persist=kept; Expires=Fri, 01 Jan 2038 00:00:00 GMT"})));
    QTRY_VERIFY_WITH_TIMEOUT(odReadFile(cookiePath()).contains("persist=kept"), kSaveTimeoutMs);
    QCOMPARE(odFileMode(cookiePath()), 0600);
    // Folders made for it are the user's alone; those already there are left as they are.
    QCOMPARE(odFileMode(organisationFolder), earlierRun ? 0755 : 0700);
    QCOMPARE(odFileMode(m_environment.applicationDataDir()), earlierRun ? 0755 : 0700);
}

int main(int argc, char** argv)
{
    ODTestEnvironment environment;
    if (!environment.isValid())
        return 2;
    environment.applyToThisProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));
    QGuiApplication application(argc, argv);

    TestOndeloNetworkManager test(environment);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ondelonetworkmanager.moc"
