#include "app/ondelonetworkmanager.h"
#include "common/odtestenvironment.h"
#include "common/odteststandin.h"

#include <QDir>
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

    const int start = m_standin->logPosition();
    QProcess qml;
    qml.setProcessEnvironment(m_environment->processEnvironment());
    qml.setProcessChannelMode(QProcess::MergedChannels);
    qml.start(runner, {QStringLiteral("-input"), folder});
    QVERIFY(qml.waitForFinished(240000));
    const QString output = QString::fromLocal8Bit(qml.readAll());
    QVERIFY2(qml.exitStatus() == QProcess::NormalExit && qml.exitCode() == 0, qPrintable(output));

    // The stand-in saw the frames the QML socket sent.
    const QJsonObject connect = m_standin->waitForLog(
        [](const QJsonObject& e) {
            return e.value(QStringLiteral("kind")) == QStringLiteral("hub")
                && e.value(QStringLiteral("frame")).toString().contains(QStringLiteral("\"hubConnect\""));
        },
        start);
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
    request.setRawHeader("Authorization", "OAuth " + token.toLatin1());
    QNetworkReply* reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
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

QTEST_GUILESS_MAIN(TestStandinHub)
#include "tst_standinhub.moc"
