// The scene going live through the window object, on the real program
// (od-window) with the real engine, streaming to a real icecast2 and judged by
// ffprobe on what icecast received and by sqlite3 on the recordings database.

#include "common/odmediatools.h"
#include "common/odsqlite3.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"
#include "common/odtesticecastserver.h"
#include "common/odwindowscene.h"

#include <QJsonObject>
#include <QtTest>

namespace {

const QString kScene = QStringLiteral(OD_TEST_SCENES_DIR "/engine.qml");
const QString kMount = QStringLiteral("/live");

QString databasePath(const ODTestEnvironment& environment)
{
    return environment.applicationDataDir() + QStringLiteral("/ondelo.sqlite");
}

// A private environment, the test audio interfaces and an icecast2 with an
// admitting mount.
struct LiveRig {
    ODTestEnvironment environment;
    ODTestAudioDevices devices{environment.root() + QStringLiteral("/devices")};
    ODTestIcecastServer icecast{environment.root() + QStringLiteral("/icecast")};

    bool start()
    {
        icecast.addAdmittingMount(kMount);
        return icecast.start();
    }
};

} // namespace

class TestWindowEngine : public QObject
{
    Q_OBJECT

private slots:
    void requestsWaitForTheEngineThread();
    void goesLiveFromTheCompletionHandler();
    void recoveredBroadcastStoresItsBitRate();

private:
    // The program's environment with the test audio interfaces, so the engine
    // finds its devices hermetically (it streams its silence feed).
    QProcessEnvironment programEnvironment(const ODTestEnvironment& environment, ODTestAudioDevices& devices)
    {
        QProcessEnvironment processEnvironment = environment.processEnvironment();
        if (devices.create())
            devices.applyTo(processEnvironment);
        return processEnvironment;
    }

    // Runs the scene until the engine has stopped and the program has quit.
    bool runToEnd(ODWindowScene& scene, const QStringList& arguments)
    {
        return scene.start(kScene, arguments) && scene.process().waitForFinished(90000)
            && scene.process().exitCode() == 0 && scene.output().endsWith(QStringLiteral("Bye bye\n"));
    }
};

void TestWindowEngine::requestsWaitForTheEngineThread()
{
    ODTestEnvironment environment;
    ODTestAudioDevices devices(environment.root() + QStringLiteral("/devices"));
    ODWindowScene scene(programEnvironment(environment, devices));
    QVERIFY2(runToEnd(scene, {QStringLiteral("queue")}), qPrintable(scene.output()));

    // Emitted while the window object was being made; carried out in order
    // once the engine's thread runs, after its own start-up.
    const QString output = scene.output();
    const QStringList milestones = {
        QStringLiteral("\"event\":\"completion\""),
        QStringLiteral("In OndeloBroadcaster::run(), threadID is"),
        QStringLiteral("Set up aacfdk encoder"),
        QStringLiteral("Set up mp3lame encoder"),
        QStringLiteral("[SIGNAL] OndeloBroadcaster::setRecording(false)"),
        QStringLiteral("\"event\":\"broadcastStopped\""),
    };
    int previous = -1;
    for (const QString& milestone : milestones) {
        const int at = output.indexOf(milestone, previous + 1);
        QVERIFY2(at > previous, qPrintable(milestone + QStringLiteral(" out of order in:\n") + output));
        previous = at;
    }
}

void TestWindowEngine::goesLiveFromTheCompletionHandler()
{
    LiveRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.icecast.errorLog()));
    ODTestEnvironment& environment = rig.environment;
    ODTestAudioDevices& devices = rig.devices;
    ODTestIcecastServer& icecast = rig.icecast;

    ODWindowScene scene(programEnvironment(environment, devices));
    QVERIFY2(runToEnd(scene, {QStringLiteral("live"), icecast.host(), QString::number(icecast.port()), kMount}),
             qPrintable(scene.output()));

    // Asked before the engine's thread ran; answered once it did, in order.
    QStringList answers;
    for (const QJsonObject& report : scene.events()) {
        const QString event = report.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("connectionStatusChanged"))
            answers << report.value(QStringLiteral("status")).toString();
        else if (event != QLatin1String("recordingStarted"))
            answers << event;
    }
    QVERIFY2(answers.mid(0, 3) == (QStringList{QStringLiteral("completion"), QStringLiteral("connected"),
                                               QStringLiteral("broadcastAttempted")}),
             qPrintable(answers.join(QLatin1Char(','))));
    QVERIFY(answers.endsWith(QStringLiteral("broadcastStopped")));
    const QJsonObject attempted = scene.events(QStringLiteral("broadcastAttempted")).value(0);
    QCOMPARE(attempted.value(QStringLiteral("success")).toBool(), true);
    QCOMPARE(attempted.value(QStringLiteral("reconnecting")).toBool(), false);
    // The stop names the broadcast it ended.
    QCOMPARE(scene.events(QStringLiteral("broadcastStopped")).value(0).value(QStringLiteral("uid")).toString(),
             QStringLiteral("b-mp3"));

    // The broadcast's own recording started, and the scene was told where.
    const QJsonObject recording = scene.events(QStringLiteral("recordingStarted")).value(0);
    QCOMPARE(recording.value(QStringLiteral("success")).toBool(), true);
    QVERIFY2(recording.value(QStringLiteral("filename")).toString().endsWith(QStringLiteral("/ZavoriviRecording_b-mp3.mp3")),
             qPrintable(recording.value(QStringLiteral("filename")).toString()));

    // What icecast received is MP3 at the 64 kbit/s the scene asked for.
    QTRY_VERIFY_WITH_TIMEOUT(icecast.dump(kMount).size() > 16000, 20000);
    const QJsonObject stream = odProbeAudioStream(icecast.dumpPath(kMount));
    QCOMPARE(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mp3"));
    QCOMPARE(stream.value(QStringLiteral("bit_rate")).toString(), QStringLiteral("64000"));
    QCOMPARE(stream.value(QStringLiteral("channels")).toInt(), 2);

    // The engine entered the broadcast for the signed-in user.
    bool ok = false;
    const QString row = odSqlite3(databasePath(environment),
                                  QStringLiteral("SELECT uid, user_id, title, category_name, host, port, mount, "
                                                 "bitrate, quality FROM broadcasts;"),
                                  &ok);
    QVERIFY2(ok, qPrintable(row));
    QCOMPARE(row, QStringLiteral("b-mp3|u1|Engine test|Music|%1|%2|%3|48|0\n").arg(icecast.host()).arg(icecast.port()).arg(kMount));
}

void TestWindowEngine::recoveredBroadcastStoresItsBitRate()
{
    LiveRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.icecast.errorLog()));
    ODTestEnvironment& environment = rig.environment;
    ODTestAudioDevices& devices = rig.devices;
    ODTestIcecastServer& icecast = rig.icecast;

    // A broadcast an earlier run left live, with the bit rate and quality of
    // the table's defaults.
    QVERIFY(QDir().mkpath(environment.applicationDataDir()));
    bool ok = false;
    const QString seeded = odSqlite3(
        databasePath(environment),
        QStringLiteral("CREATE TABLE broadcasts (id INTEGER PRIMARY KEY AUTOINCREMENT, host VARCHAR(256), port INTEGER,"
                       " uid VARCHAR(64), mount VARCHAR(256), user_id VARCHAR(64), title VARCHAR(256),"
                       " category_name VARCHAR(64), created_at INTEGER, is_live INTEGER NOT NULL DEFAULT 1,"
                       " is_uploaded INTEGER NOT NULL DEFAULT 0, bitrate INTEGER NOT NULL DEFAULT 96,"
                       " quality INTEGER NOT NULL DEFAULT 5, absolute_path VARCHAR(1024));"
                       "INSERT INTO broadcasts (host, port, uid, mount, user_id, title, category_name, created_at)"
                       " VALUES ('%1', %2, 'b-crashed', '%3', 'u1', 'Before the crash', 'Talk', 1765500000);")
            .arg(icecast.host())
            .arg(icecast.port())
            .arg(kMount),
        &ok);
    QVERIFY2(ok, qPrintable(seeded));

    ODWindowScene scene(programEnvironment(environment, devices));
    QVERIFY2(runToEnd(scene, {QStringLiteral("recover")}), qPrintable(scene.output()));
    QCOMPARE(scene.events(QStringLiteral("offer")).size(), 1);
    QCOMPARE(scene.events(QStringLiteral("broadcastAttempted")).value(0).value(QStringLiteral("success")).toBool(), true);

    // Resumed under its stored uid with the eight-argument request carrying
    // the record's own 96 and 5: the engine records 60 for a resumed broadcast,
    // and the quality never reaches it.
    const QString row = odSqlite3(databasePath(environment),
                                  QStringLiteral("SELECT uid, title, bitrate, quality, is_live FROM broadcasts;"), &ok);
    QVERIFY2(ok, qPrintable(row));
    QCOMPARE(row, QStringLiteral("b-crashed|Before the crash|60|0|0\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!icecast.dump(kMount).isEmpty(), 20000);
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestWindowEngine)

#include "tst_windowengine.moc"
