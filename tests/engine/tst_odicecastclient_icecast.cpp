// The streaming-server client against a real icecast2 on 127.0.0.1: a
// broadcast that the server takes in, a mount that refuses the credential, a
// server killed and started again, a server stopped with SIGSTOP. Each
// function runs in a CTest entry of its own.

#include "app/ondelosettings.h"
#include "common/odtestenvironment.h"
#include "common/odtesticecastserver.h"
#include "common/odlogcapture.h"
#include "common/odteststatusrecorder.h"
#include "engine/odicecastclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
const QString kLive = QStringLiteral("/live");
const QString kRefused = QStringLiteral("/refused");
// The client's timers may run up to 5% early under Qt's coarse timing.
constexpr qint64 kTenSecondsAtTheEarliest = 9400;
constexpr qint64 kTwoSecondsAtTheEarliest = 1800;
constexpr qint64 kFiveSecondsAtTheEarliest = 4700;

QByteArray s_audio; // 96 kbit/s MP3, made once per run

// A client broadcasting MP3 to its own icecast, fed in real time (1200 bytes
// every 100 ms) the way the encoder feeds it; what the client accepted is kept.
struct LiveRig
{
    LiveRig()
        : icecast(QDir(env.tempDir()).filePath(QStringLiteral("icecast")))
    {
        icecast.addAdmittingMount(kLive);
        icecast.addRefusingMount(kRefused);
        statuses.attach(&client, &ODIcecastClient::statusChanged);
        client.setMimeType(QStringLiteral("audio/mpeg"));
        client.setBroadcastTitle(QStringLiteral("Test broadcast"));
        client.setBroadcastGenre(QStringLiteral("Talk"));
        feeder.setInterval(100);
        QObject::connect(&feeder, &QTimer::timeout, [this] {
            QByteArray chunk = s_audio.mid(position, 1200);
            position = (position + chunk.size()) % s_audio.size();
            if (client.write(reinterpret_cast<unsigned char*>(chunk.data()), chunk.size()) > 0)
                accepted += chunk;
        });
    }

    void start(const QString& mount) { client.start(icecast.host(), icecast.port(), mount); }

    // Connected and fed.
    bool startBroadcasting()
    {
        start(kLive);
        if (!statuses.waitForCount(1, 20000) || statuses.texts() != QStringList{"connected"})
            return false;
        feeder.start();
        return true;
    }

    ODTestEnvironment env;
    ODTestIcecastServer icecast;
    ODLogCapture log;
    ODIcecastClient client;
    ODTestStatusRecorder statuses;
    QTimer feeder;
    int position = 0;
    QByteArray accepted;
};

QString failureContext(const LiveRig& rig)
{
    return rig.statuses.texts().join(QStringLiteral(", ")) + QStringLiteral("\n--- icecast error log:\n")
        + rig.icecast.errorLog().right(3000);
}
} // namespace

class TestODIcecastClientIcecast : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void broadcastReachesTheServer();
    void controlCharactersInTheTitleAreLeftOut();
    void refusingMountFailsAtOnce();
    void killedServerReconnectsOnSchedule();
    void stoppedServerFailsFirstConnection();
    void stoppedServerDuringReconnection();

private:
    QTemporaryDir m_fixtures;
};

void TestODIcecastClientIcecast::initTestCase()
{
    QVERIFY(m_fixtures.isValid());
    const QString path = m_fixtures.filePath(QStringLiteral("tone.mp3"));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-ac", "2", "-ar", "44100",
                  "-c:a", "libmp3lame", "-b:a", "96k", "-id3v2_version", "0", "-write_xing", "0", path});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAll().constData());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    s_audio = file.readAll();
    QVERIFY(s_audio.size() > 200000);
}

void TestODIcecastClientIcecast::broadcastReachesTheServer()
{
    LiveRig rig;
    QVERIFY2(rig.icecast.start(), qPrintable(rig.icecast.errorLog()));
    const QString title = QStringLiteral("Café del Mar ☀ – Ünïcødé 東京");
    const QString genre = QStringLiteral("Musique & Débats");
    rig.client.setBroadcastTitle(title);
    rig.client.setBroadcastGenre(genre);
    QVERIFY2(rig.startBroadcasting(), qPrintable(failureContext(rig)));

    // The dump grows while the client writes.
    QVERIFY(QTest::qWaitFor([&] { return rig.icecast.dump(kLive).size() >= 24000; }, 20000));
    const QMap<QString, QString> stats = rig.icecast.sourceStats(kLive);
    QCOMPARE(stats.value("server_type"), QStringLiteral("audio/mpeg"));
    QCOMPARE(stats.value("server_name"), title);
    QCOMPARE(stats.value("genre"), genre);
    QCOMPARE(stats.value("audio_info"), QStringLiteral("ice-samplerate=44100;ice-bitrate=96;ice-channels=2"));
    QCOMPARE(stats.value("user_agent"), OndeloSettings().getUserAgent());
    QCOMPARE(stats.value("authenticator"), QStringLiteral("url"));
    QCOMPARE(rig.icecast.authenticationRequests(), 1);

    // Everything the client accepted arrives, in order, and nothing else.
    rig.feeder.stop();
    rig.client.stop();
    QVERIFY(QTest::qWaitFor([&] { return rig.icecast.sourceStats(kLive).isEmpty(); }, 20000));
    QVERIFY(rig.accepted.size() >= 24000);
    // Icecast closes the dump file as the source goes.
    QVERIFY(QTest::qWaitFor([&] { return rig.icecast.dump(kLive).size() >= rig.accepted.size(); }, 20000));
    const QByteArray dump = rig.icecast.dump(kLive);
    QCOMPARE(dump.size(), rig.accepted.size());
    QVERIFY(dump == rig.accepted);
    QCOMPARE(rig.statuses.texts(), QStringList{"connected"});

    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                              "stream=codec_name,sample_rate,channels", "-of", "json",
                                              rig.icecast.dumpPath(kLive)});
    QVERIFY(ffprobe.waitForFinished(30000));
    const QJsonObject stream =
        QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object().value("streams").toArray().at(0).toObject();
    QCOMPARE(stream.value("codec_name").toString(), QStringLiteral("mp3"));
    QCOMPARE(stream.value("sample_rate").toString(), QStringLiteral("44100"));
    QCOMPARE(stream.value("channels").toInt(), 2);
}

// A NUL pasted into the middle of a title: the server would drop the whole
// request without an answer, so the client leaves such characters out.
void TestODIcecastClientIcecast::controlCharactersInTheTitleAreLeftOut()
{
    LiveRig rig;
    QVERIFY2(rig.icecast.start(), qPrintable(rig.icecast.errorLog()));
    rig.client.setBroadcastTitle(QStringLiteral("Morning ") + QChar(0) + QStringLiteral("show"));
    rig.client.setBroadcastGenre(QStringLiteral("Talk") + QChar(0x1b));
    QVERIFY2(rig.startBroadcasting(), qPrintable(failureContext(rig)));
    QVERIFY(QTest::qWaitFor([&] { return rig.icecast.dump(kLive).size() >= 12000; }, 20000));
    QTRY_COMPARE_WITH_TIMEOUT(rig.icecast.sourceStats(kLive).value("server_name"), QStringLiteral("Morning show"), 10000);
    QCOMPARE(rig.icecast.sourceStats(kLive).value("genre"), QStringLiteral("Talk"));
    QCOMPARE(rig.statuses.texts(), QStringList{"connected"});
}

void TestODIcecastClientIcecast::refusingMountFailsAtOnce()
{
    LiveRig rig;
    QVERIFY2(rig.icecast.start(), qPrintable(rig.icecast.errorLog()));
    rig.start(kRefused);
    QVERIFY(rig.statuses.waitForCount(1, 20000));
    QCOMPARE(rig.statuses.texts(), QStringList{"failed"});
    QVERIFY2(rig.statuses.at(0).atMs < 8000, qPrintable(QString::number(rig.statuses.at(0).atMs)));
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] This was the first connection and it failed")), 1);

    // The reply timer was stopped: no second "failed" when its 10 s are over,
    // and no reconnection.
    QTest::qWait(11500);
    QCOMPARE(rig.statuses.texts(), QStringList{"failed"});
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] recv200Failed")), 0);
    QCOMPARE(rig.icecast.authenticationRequests(), 0);
    QVERIFY(rig.icecast.sourceStats(kRefused).isEmpty());
}

void TestODIcecastClientIcecast::killedServerReconnectsOnSchedule()
{
    LiveRig rig;
    QVERIFY2(rig.icecast.start(), qPrintable(rig.icecast.errorLog()));
    QVERIFY2(rig.startBroadcasting(), qPrintable(failureContext(rig)));
    QTest::qWait(1000);

    // Three attempts 2 s apart, then 5 s.
    rig.icecast.kill();
    QVERIFY2(rig.statuses.waitForCount(8, 60000), qPrintable(failureContext(rig)));
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2", "reconnecting", "waiting 2", "reconnecting",
                                                "waiting 2", "reconnecting", "waiting 5"}));
    for (int waiting : {1, 3, 5}) {
        const qint64 gap = rig.statuses.at(waiting + 1).atMs - rig.statuses.at(waiting).atMs;
        QVERIFY2(gap >= kTwoSecondsAtTheEarliest, qPrintable(QStringLiteral("wait %1: %2 ms").arg(waiting).arg(gap)));
    }

    // Back on the same port: the next attempt connects.
    QVERIFY2(rig.icecast.restart(), qPrintable(rig.icecast.errorLog()));
    const int connected = rig.statuses.waitFor(QStringLiteral("connected"), 8, 60000);
    QVERIFY2(connected > 8, qPrintable(failureContext(rig)));
    QCOMPARE(rig.statuses.texts().at(connected - 1), QStringLiteral("reconnecting"));
    QVERIFY(rig.statuses.at(8).atMs - rig.statuses.at(7).atMs >= kFiveSecondsAtTheEarliest);
    QVERIFY(rig.icecast.waitForSource(kLive, 20000));

    // The schedule starts again at 2 s.
    QTest::qWait(1000);
    rig.icecast.kill();
    QVERIFY2(rig.statuses.waitForCount(connected + 2, 30000), qPrintable(failureContext(rig)));
    QCOMPARE(rig.statuses.texts().at(connected + 1), QStringLiteral("waiting 2"));
    QVERIFY2(rig.icecast.restart(), qPrintable(rig.icecast.errorLog()));
    QVERIFY2(rig.statuses.waitFor(QStringLiteral("connected"), connected + 1, 60000) > connected,
             qPrintable(failureContext(rig)));
    QVERIFY(rig.log.count(QStringLiteral("[ODIcecastClient] Will reconnect in: 5000ms")) >= 1);
}

void TestODIcecastClientIcecast::stoppedServerFailsFirstConnection()
{
    // The kernel still takes the connection; nobody answers the request.
    LiveRig rig;
    QVERIFY2(rig.icecast.start(), qPrintable(rig.icecast.errorLog()));
    rig.icecast.suspend();
    rig.start(kLive);
    QVERIFY(rig.log.waitFor(QStringLiteral("[ODIcecastClient] connected"), 10000));
    QElapsedTimer sinceConnected;
    sinceConnected.start();

    QVERIFY(rig.statuses.waitForCount(1, 30000));
    QVERIFY2(sinceConnected.elapsed() >= kTenSecondsAtTheEarliest, qPrintable(QString::number(sinceConnected.elapsed())));
    QCOMPARE(rig.statuses.texts(), QStringList{"failed"});
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] recv200Failed")), 1);
    QVERIFY(!rig.client.canBroadcast());
    rig.icecast.resume();
}

void TestODIcecastClientIcecast::stoppedServerDuringReconnection()
{
    LiveRig rig;
    QVERIFY2(rig.icecast.start(), qPrintable(rig.icecast.errorLog()));
    QVERIFY2(rig.startBroadcasting(), qPrintable(failureContext(rig)));

    // The network drops while the server hangs: each attempt is taken by the
    // kernel and never answered; after 10 s the next one is scheduled.
    rig.icecast.suspend();
    rig.client.handleNetworkReachabilityChanged(false);
    QVERIFY2(rig.statuses.waitForCount(4, 40000), qPrintable(failureContext(rig)));
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2", "reconnecting", "waiting 2"}));
    const qint64 unanswered = rig.statuses.at(3).atMs - rig.statuses.at(2).atMs;
    QVERIFY2(unanswered >= kTenSecondsAtTheEarliest, qPrintable(QString::number(unanswered)));
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] recv200Failed")), 1);

    // Once the server runs again the broadcast comes back.
    rig.icecast.resume();
    QVERIFY2(rig.statuses.waitFor(QStringLiteral("connected"), 4, 60000) > 4, qPrintable(failureContext(rig)));
    QVERIFY(rig.icecast.waitForSource(kLive, 20000));
}

QTEST_GUILESS_MAIN(TestODIcecastClientIcecast)
#include "tst_odicecastclient_icecast.moc"
