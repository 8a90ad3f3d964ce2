#include "app/ondelonetworkmanager.h"
#include "common/odtestenvironment.h"
#include "common/odteststandin.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHttpMultiPart>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#ifndef OD_HUB_QML_TEST
#error "OD_HUB_QML_TEST names the QML test of the hub"
#endif

// The stand-in met by the application's own pieces: Qt's QML WebSocket on the
// push hub (judged by qmltestrunner), and the application's access manager on
// the HTTPS web API.
class TestStandinHub : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void qmlWebSocketMeetsTheHub();
    void applicationAccessManagerSendsWhatTheTableAsks();
    void qtMultipartUploadArrivesWhole();

private:
    std::unique_ptr<ODTestEnvironment> m_environment;
    std::unique_ptr<ODTestStandin> m_standin;
};

void TestStandinHub::init()
{
    m_environment = std::make_unique<ODTestEnvironment>();
    QVERIFY(m_environment->isValid());
    m_standin = std::make_unique<ODTestStandin>(m_environment->processEnvironment(),
                                                m_environment->root() + QStringLiteral("/standin"));
    QVERIFY2(m_standin->start(), qPrintable(m_standin->output()));
}

void TestStandinHub::cleanup()
{
    QVERIFY(m_standin->stop());
    m_standin.reset();
    m_environment.reset();
}

void TestStandinHub::qmlWebSocketMeetsTheHub()
{
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("qmltestrunner"));
    QVERIFY2(!runner.isEmpty(), "qmltestrunner (qtdeclarative5-dev-tools) is needed");

    // The QML test reads the addresses from a script beside it.
    const QString folder = m_environment->tempDir() + QStringLiteral("/hubtest");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(QStringLiteral(OD_HUB_QML_TEST), folder + QStringLiteral("/tst_hub.qml")));
    QFile config(folder + QStringLiteral("/config.js"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(".pragma library\nvar hubUrl = \"%1\";\nvar controlUrl = \"%2\";\n")
                     .arg(m_standin->hubUrl(), m_standin->controlUrl())
                     .toUtf8());
    config.close();

    // The position is taken before qmltestrunner starts, so the search below only considers log
    // entries that appear after this point.
    const int start = m_standin->logPosition();
    QProcess qml;
    qml.setProcessEnvironment(m_environment->processEnvironment());
    // Merging the channels puts stderr into the output too, which makes the failure message
    // complete.
    qml.setProcessChannelMode(QProcess::MergedChannels);
    qml.start(runner, {QStringLiteral("-input"), folder});
    // The runner gets up to 240000 ms, which is four minutes.
    QVERIFY(qml.waitForFinished(240000));
    const QString output = QString::fromLocal8Bit(qml.readAll());
    QVERIFY2(qml.exitStatus() == QProcess::NormalExit && qml.exitCode() == 0, qPrintable(output));

    // The stand-in saw the frames the QML socket sent.
    const QJsonObject connect = m_standin->waitForLog(
        [](const QJsonObject& e) {
            // The match requires a "hub" entry whose frame text contains "hubConnect" with its
            // quotes, so the name must appear as a JSON string in the frame.
            return e.value(QStringLiteral("kind")) == QStringLiteral("hub")
                && e.value(QStringLiteral("frame")).toString().contains(QStringLiteral("\"hubConnect\""));
        },
        start);
    // The test treats an empty object as meaning that no matching entry was found.
    QVERIFY2(!connect.isEmpty(), "hubConnect logged");
}

void TestStandinHub::applicationAccessManagerSendsWhatTheTableAsks()
{
    const QString token = m_standin->issueToken(1);
    QVERIFY(!token.isEmpty());
    OndeloNetworkManager manager;
    const int start = m_standin->logPosition();

    // "/app" with the token, as the request client sends it with its enable flag.
    QNetworkRequest request(QUrl(m_standin->apiHost() + QStringLiteral("/app")));
    // The header is the literal "OAuth " followed by the token's Latin-1 bytes, the same shape the
    // call helper below uses.
    request.setRawHeader("Authorization", "OAuth " + token.toLatin1());
    QNetworkReply* reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // wait spins the event loop for up to 30 s until finished fires.
    QVERIFY(finished.wait(30000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    const QJsonObject app = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    QCOMPARE(app.value(QStringLiteral("authenticated")).toBool(), true);
    QCOMPARE(app.value(QStringLiteral("me")).toObject().value(QStringLiteral("username")).toString(),
             m_standin->ready().value(QStringLiteral("demo")).toObject().value(QStringLiteral("username")).toString());

    const QJsonObject entry = m_standin->waitForLog(
        [](const QJsonObject& e) {
            return e.value(QStringLiteral("kind")) == QStringLiteral("request")
                && e.value(QStringLiteral("path")) == QStringLiteral("/app");
        },
        start);
    QVERIFY(!entry.isEmpty());
    QVERIFY2(entry.value(QStringLiteral("deviations")).toArray().isEmpty(),
             QJsonDocument(entry).toJson().constData());
}

void TestStandinHub::qtMultipartUploadArrivesWhole()
{
    // The upload's wire format, sent by Qt's own multipart device: text parts in key order, then the
    // file as "File" with audio/mpeg; the receiver must see the very bytes and "/uploaded" agree.
    const QString recording = m_environment->tempDir() + QStringLiteral("/recording.mp3");
    QProcess ffmpeg;
    // ffmpeg synthesizes an 80 s, 440 Hz sine and encodes it as 128 kbit/s MP3. That is about 80 ×
    // 128000 / 8 = 1,280,000 bytes.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                            QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:duration=80"), QStringLiteral("-c:a"),
                                            QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                            QStringLiteral("128k"), recording});
    QVERIFY(ffmpeg.waitForFinished(120000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    QFile source(recording);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // The hex MD5 and the size of the whole file are what the upload log and the "/uploaded" call
    // must later agree with.
    const QByteArray md5 = QCryptographicHash::hash(source.readAll(), QCryptographicHash::Md5).toHex();
    const qint64 size = source.size();
    source.close();

    const QString token = m_standin->issueToken(1);
    OndeloNetworkManager api;
    // The helper sends a compact JSON body with the token and returns the status code paired with
    // the parsed JSON object. Its wait result is not checked, so a timeout shows up as status 0
    // and an empty object.
    auto call = [&](const QByteArray& method, const QString& path, const QJsonObject& body) {
        QNetworkRequest request(QUrl(m_standin->apiHost() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", "OAuth " + token.toLatin1());
        QNetworkReply* reply = api.sendCustomRequest(request, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(30000);
        const QPair<int, QJsonObject> answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                             QJsonDocument::fromJson(reply->readAll()).object()};
        reply->deleteLater();
        return answer;
    };
    const QJsonObject created = call("POST", QStringLiteral("/broadcasts"),
                                     QJsonObject{{QStringLiteral("broadcast"),
                                                  QJsonObject{{QStringLiteral("title"), QStringLiteral("Rec")},
                                                              {QStringLiteral("category_id"), 36},
                                                              {QStringLiteral("protocol"), QStringLiteral("icecast")},
                                                              {QStringLiteral("test"), QStringLiteral("false")}}}})
                                    .second;
    const QString uid = created.value(QStringLiteral("id")).toString();
    QVERIFY(!uid.isEmpty());
    // The slot's "url", "fields" and "headers" drive the multipart request built below.
    const QJsonObject slot = call("GET", QStringLiteral("/broadcasts/%1/new_upload?extension=mp3").arg(uid), {}).second;

    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // A QVariantMap is ordered by key, so the text parts are appended in key order.
    const QVariantMap fields = slot.value(QStringLiteral("fields")).toObject().toVariantMap();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        part.setBody(it.value().toString().toUtf8());
        multipart->append(part);
    }
    // Parenting the file to the multipart frees the file along with the multipart.
    auto* file = new QFile(recording, multipart);
    QVERIFY(file->open(QIODevice::ReadOnly));
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("audio/mpeg"));
    // The file part is named "File" and appended last, after every text field.
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"File\""));
    filePart.setBodyDevice(file);
    multipart->append(filePart);

    QNetworkRequest upload(QUrl(slot.value(QStringLiteral("url")).toString()));
    const QVariantMap headers = slot.value(QStringLiteral("headers")).toObject().toVariantMap();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        upload.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());
    // The upload goes through a plain QNetworkAccessManager rather than the application's manager.
    QNetworkAccessManager uploader;
    const int start = m_standin->logPosition();
    QNetworkReply* reply = uploader.post(upload, multipart);
    // Reparenting the multipart to the reply keeps its body devices alive while the post streams,
    // and frees them when the reply is deleted.
    multipart->setParent(reply);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(60000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    reply->deleteLater();

    const QJsonObject part = m_standin->waitForLog(
        [](const QJsonObject& e) {
            return e.value(QStringLiteral("kind")) == QStringLiteral("upload-part")
                && e.value(QStringLiteral("name")) == QStringLiteral("File");
        },
        start);
    QCOMPARE(part.value(QStringLiteral("md5")).toString().toLatin1(), md5);
    // JSON numbers arrive as doubles, so the size is converted back to qint64 before it is
    // compared.
    QCOMPARE(qint64(part.value(QStringLiteral("size")).toDouble()), size);
    const QJsonObject request = m_standin->waitForLog(
        [&uid](const QJsonObject& e) {
            return e.value(QStringLiteral("kind")) == QStringLiteral("request")
                && e.value(QStringLiteral("path")) == QStringLiteral("/upload/") + uid;
        },
        start);
    QVERIFY2(request.value(QStringLiteral("deviations")).toArray().isEmpty(), QJsonDocument(request).toJson().constData());

    // The reported duration of 80 matches the length of the ffmpeg sine, and the byte count and
    // md5 come from the local file.
    const auto uploaded = call("POST", QStringLiteral("/broadcasts/%1/uploaded").arg(uid),
                               QJsonObject{{QStringLiteral("duration"), 80}, {QStringLiteral("bytes"), size},
                                           {QStringLiteral("md5"), QString::fromLatin1(md5)}});
    QCOMPARE(uploaded.first, 200);
    // The returned url must end in "/broadcasts/" plus the same id that creation returned.
    QVERIFY(uploaded.second.value(QStringLiteral("url")).toString().endsWith(QStringLiteral("/broadcasts/") + uid));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which supplies the event loop that
// QSignalSpy::wait needs.
QTEST_GUILESS_MAIN(TestStandinHub)
#include "tst_standinhub.moc"
