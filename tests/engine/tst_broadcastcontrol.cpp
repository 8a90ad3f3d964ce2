// The engine's broadcast control on its own thread: encoder choice, the
// streaming client's statuses and the answers they cause, the refusal to go
// live without an encoder, the recording switch and the record each broadcast
// gets in the library. The streaming server is one of the test's own, so it
// can answer, stay silent or drop the connection on demand; the library is
// read back with sqlite3.

#include "app/odapplication.h"
#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "common/odsqlite3.h"
#include "common/odtestapplication.h"
#include "common/odtestenvironment.h"
#include "common/odtestsourceserver.h"
#include "engine/diskrecorder.h"
#include "engine/encoders/iencoder.h"
#include "engine/odicecastclient.h"
#include "odengineharness.h"
#include "recordings/odzavorivimanager.h"
#include "scriptedaudiobackend.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// "name(arg,arg)" for each event of the given names, in the engine's order.
QStringList sequence(const QList<ODEngineEvent>& events, const QStringList& names)
{
    QStringList list;
    for (const ODEngineEvent& event : events) {
        if (!names.contains(event.name))
            continue;
        QStringList arguments;
        for (const QVariant& argument : event.arguments)
            arguments.append(argument.toString());
        list.append(event.name + QLatin1Char('(') + arguments.join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    return list;
}

const QStringList kStatusEvents{"connectionStatusChanged", "broadcastAttempted"};

QStringList mp3Files(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.mp3")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

} // namespace

class TestBroadcastControl : public QObject
{
    Q_OBJECT

public:
    explicit TestBroadcastControl(const ODTestEnvironment& environment)
        : m_environment(environment)
    {
    }

private slots:
    void init();
    void cleanup();

    void statusesComeBeforeTheirAnswers();
    void answersFollowTheStatus_data();
    void answersFollowTheStatus();
    void streamAnnouncesTheEncodersType_data();
    void streamAnnouncesTheEncodersType();
    void broadcastWithoutAnEncoderIsRefused();
    void mountWithALineBreakFailsWithoutAConnection();
    void onlyServiceIdsGoLive_data();
    void onlyServiceIdsGoLive();
    void recordingSwitch_data();
    void recordingSwitch();
    void recordsCarryTheEngineBitrate();
    void recordingFollowsTheSwitch();
    void lowDiskSpaceSwitchesRecordingOff();
    void stopIsAnsweredWithTheRecordingComplete();
    void stopIsAnsweredWhenTheRecorderHangs();
    void recordingThatCannotBeMadeReadsFailed_data();
    void recordingThatCannotBeMadeReadsFailed();
    void recordingIsListedAsOpenUntilItsFileCloses_data();
    void recordingIsListedAsOpenUntilItsFileCloses();
    void aLateStopNamesItsBroadcast();
    void aStopWithoutABroadcastNamesNone();

private:
    void broadcast(const QString& uid, quint16 port, bool extraParams = false,
                   const QString& mount = QStringLiteral("/live"));
    QString sql(const QString& statement);
    // Keeps the engine's recorder busy on its own thread, as a disk that
    // hangs would, until the semaphore is released (at the latest when the
    // last copy goes, so a failing test neither hangs nor crashes); null when
    // there is no recorder to hold.
    std::shared_ptr<QSemaphore> holdRecorder();

    const ODTestEnvironment& m_environment;
    std::unique_ptr<ODEngineHarness> m_harness;
    std::unique_ptr<ODTestSourceServer> m_server;
};

void TestBroadcastControl::init()
{
    ODApplication::instance()->setCurrentUserID(QStringLiteral("bob"));
    m_server = std::make_unique<ODTestSourceServer>();
    QVERIFY(m_server->listen());
    m_harness = std::make_unique<ODEngineHarness>(
        [](IAudioNotificationSink* sink) { return new ScriptedAudioBackend(sink, {}); }, false);
    QVERIFY(m_harness->start());
}

void TestBroadcastControl::cleanup()
{
    m_harness.reset();
    m_server.reset();
}

void TestBroadcastControl::broadcast(const QString& uid, quint16 port, bool extraParams, const QString& mount)
{
    OndeloBroadcaster* engine = m_harness->engine();
    m_harness->onEngine([=] {
        if (extraParams)
            engine->broadcastExtraParams(uid, "Evening", "Music", "127.0.0.1", port, mount, 128);
        else
            engine->broadcast(uid, "Evening", "Music", "127.0.0.1", port, mount);
    });
}

QString TestBroadcastControl::sql(const QString& statement)
{
    bool ok = false;
    const QString result = odSqlite3(m_environment.applicationDataDir() + "/ondelo.sqlite", statement, &ok);
    if (!ok)
        qWarning().noquote() << "sqlite3:" << result;
    return result.trimmed();
}

std::shared_ptr<QSemaphore> TestBroadcastControl::holdRecorder()
{
    DiskRecorder* recorder = nullptr;
    OndeloBroadcaster* engine = m_harness->engine();
    m_harness->onEngine([&] { recorder = engine->diskRecorder(); });
    if (!recorder)
        return nullptr;
    const auto hold = std::make_shared<QSemaphore>();
    const auto holding = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(recorder, [hold, holding] {
        holding->release();
        hold->acquire();
    }, Qt::QueuedConnection);
    if (!holding->tryAcquire(1, 20000)) {
        hold->release();
        return nullptr;
    }
    return std::shared_ptr<QSemaphore>(hold.get(), [hold](QSemaphore*) { hold->release(); });
}

// A connection, its loss and its return, as the window object hears them:
// each status first, then the answer it causes; waiting and reconnecting
// cause none.
void TestBroadcastControl::statusesComeBeforeTheirAnswers()
{
    broadcast("relay", m_server->port());
    QVERIFY(m_harness->waitForEvent("broadcastAttempted", 1, 20000));
    QVERIFY(m_server->waitForRequest(0, 10000));
    m_server->disconnectClient(0);
    QVERIFY(m_harness->waitForEvent("broadcastAttempted", 2, 30000));
    QCOMPARE(sequence(m_harness->events(), kStatusEvents),
             (QStringList{"connectionStatusChanged(connected,0)", "broadcastAttempted(true,false)",
                          "connectionStatusChanged(waiting,2)", "connectionStatusChanged(reconnecting,0)",
                          "connectionStatusChanged(connected,0)", "broadcastAttempted(true,false)"}));
}

void TestBroadcastControl::answersFollowTheStatus_data()
{
    QTest::addColumn<bool>("onAir");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("connected") << true << "connected" << 0
                               << QStringList{"connectionStatusChanged(connected,0)", "broadcastAttempted(true,false)"};
    QTest::newRow("failed") << true << "failed" << 0
                            << QStringList{"connectionStatusChanged(failed,0)", "broadcastAttempted(false,false)"};
    QTest::newRow("waiting") << true << "waiting" << 5 << QStringList{"connectionStatusChanged(waiting,5)"};
    QTest::newRow("reconnecting") << true << "reconnecting" << 0
                                  << QStringList{"connectionStatusChanged(reconnecting,0)"};
    QTest::newRow("other case") << true << "Connected" << 0 << QStringList{"connectionStatusChanged(Connected,0)"};
    QTest::newRow("connected after the stop") << false << "connected" << 0
                                              << QStringList{"connectionStatusChanged(connected,0)"};
    QTest::newRow("failed after the stop") << false << "failed" << 0
                                           << QStringList{"connectionStatusChanged(failed,0)"};
}

// The client's statuses, delivered while the server says nothing, so the
// only statuses are the ones the test sends through the client's signal.
void TestBroadcastControl::answersFollowTheStatus()
{
    QFETCH(bool, onAir);
    QFETCH(QString, status);
    QFETCH(int, seconds);
    QFETCH(QStringList, expected);

    m_server->setReply(QByteArray());
    broadcast("answers", m_server->port());
    QVERIFY(m_server->waitForRequest(0, 10000));
    OndeloBroadcaster* engine = m_harness->engine();
    if (!onAir)
        m_harness->onEngine([=] { engine->stop(); });
    m_harness->clearEvents();
    bool found = false;
    m_harness->onEngine([&] {
        if (auto* client = engine->findChild<ODIcecastClient*>()) {
            found = true;
            emit client->statusChanged(status, seconds);
        }
    });
    QVERIFY(found);
    QCOMPARE(sequence(m_harness->events(), kStatusEvents), expected);
}

void TestBroadcastControl::streamAnnouncesTheEncodersType_data()
{
    QTest::addColumn<QString>("encoderType");
    QTest::addColumn<QVariantMap>("options");
    QTest::addColumn<QByteArray>("contentType");

    QTest::newRow("engine's default") << QString() << QVariantMap() << QByteArray("audio/aacp");
    QTest::newRow("mp3lame") << "mp3lame" << QVariantMap() << QByteArray("audio/mp3");
    QTest::newRow("aacfdk after mp3lame") << "aacfdk" << QVariantMap() << QByteArray("audio/aacp");
    QTest::newRow("the service's content type")
        << "aacfdk" << QVariantMap{{"content_type", "audio/aac"}} << QByteArray("audio/aac");
}

void TestBroadcastControl::streamAnnouncesTheEncodersType()
{
    QFETCH(QString, encoderType);
    QFETCH(QVariantMap, options);
    QFETCH(QByteArray, contentType);

    OndeloBroadcaster* engine = m_harness->engine();
    const bool mp3First = QByteArray(QTest::currentDataTag()) == "aacfdk after mp3lame";
    bool accepted = true;
    m_harness->onEngine([&] {
        if (mp3First)
            accepted = engine->setEncoderType("mp3lame");
        if (!encoderType.isEmpty())
            accepted = accepted && engine->setEncoderType(encoderType);
        if (!options.isEmpty())
            emit engine->setEncoderOptions(options);
    });
    QVERIFY(accepted);
    broadcast("typed", m_server->port());
    QVERIFY(m_server->waitForRequest(0, 10000));
    QVERIFY2(m_server->received(0).contains("\r\nContent-Type: " + contentType + "\r\n"),
             m_server->received(0).constData());
}

// After an unknown encoder type the engine has no encoder: a broadcast is
// refused and reported as failed, and nothing of it starts (no connection,
// no recording, no record). A valid type makes the next one go live.
void TestBroadcastControl::broadcastWithoutAnEncoderIsRefused()
{
    ODLogCapture log;
    OndeloBroadcaster* engine = m_harness->engine();
    bool accepted = true;
    m_harness->onEngine([&] { accepted = engine->setEncoderType("vorbis"); });
    QVERIFY(!accepted);
    QCOMPARE(log.count("IEncoder::create returned NULL - is this a valid encoderType?"), 1);

    m_harness->clearEvents();
    broadcast("refused", m_server->port());
    QCOMPARE(sequence(m_harness->events(), kStatusEvents + QStringList{"recordingStarted"}),
             (QStringList{"connectionStatusChanged(failed,0)", "broadcastAttempted(false,false)"}));
    QVERIFY(!engine->isBroadcasting());
    QVERIFY(!m_server->waitForConnections(1, 1000));
    QCOMPARE(sql("SELECT count(*) FROM broadcasts WHERE uid = 'refused';"), QStringLiteral("0"));
    QVERIFY(m_harness->events("recordingStarted").isEmpty());

    m_harness->onEngine([&] { accepted = engine->setEncoderType("aacfdk"); });
    QVERIFY(accepted);
    broadcast("accepted", m_server->port());
    QVERIFY(m_harness->waitForEvent("broadcastAttempted", 2, 20000));
    QCOMPARE(m_harness->events("broadcastAttempted").last().arguments, (QVariantList{true, false}));
}

// A mount from the service's answer that would break the request line is
// refused by the streaming client: the window object hears the usual failed
// status and its answer, and no byte reaches the server.
void TestBroadcastControl::mountWithALineBreakFailsWithoutAConnection()
{
    m_harness->clearEvents();
    broadcast("injected", m_server->port(), false, QStringLiteral("/live\r\nX-Evil: 1"));
    QVERIFY(m_harness->waitForEvent("broadcastAttempted", 1, 20000));
    QVERIFY(!m_server->waitForConnections(1, 1000));
    QCOMPARE(sequence(m_harness->events(), kStatusEvents),
             (QStringList{"connectionStatusChanged(failed,0)", "broadcastAttempted(false,false)"}));
}

void TestBroadcastControl::onlyServiceIdsGoLive_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("parent folder") << QStringLiteral("../x") << false;
    QTest::newRow("out of the data folder") << QStringLiteral("../../../x") << false;
    QTest::newRow("sub-folder") << QStringLiteral("a/b") << false;
    QTest::newRow("dot-dot") << QStringLiteral("..") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("300 characters") << QString(300, QLatin1Char('u')) << false;
    QTest::newRow("ordinary") << QStringLiteral("Show_2024-01.b") << true;
}

// The uid names the recording file and the record. One that is not an id
// the service hands out starts nothing: no connection, no recorder, no file
// anywhere, no record; it is answered as a failed connection. Folders that
// such a uid would pass through exist, so that the file name could lead
// anywhere. An ordinary uid records in the Recordings folder.
void TestBroadcastControl::onlyServiceIdsGoLive()
{
    QFETCH(QString, uid);
    QFETCH(bool, accepted);

    const QString recordings = ODZavoriviManager::recordingLocation();
    QVERIFY(QDir().mkpath(recordings + QStringLiteral("/ZavoriviRecording_..")));
    QVERIFY(QDir().mkpath(recordings + QStringLiteral("/ZavoriviRecording_a")));
    const QStringList before = mp3Files(m_environment.root());
    OndeloBroadcaster* engine = m_harness->engine();
    m_harness->clearEvents();
    broadcast(uid, m_server->port());
    const QString records = QStringLiteral("SELECT count(*) FROM broadcasts WHERE uid = '%1';").arg(uid);

    if (accepted) {
        QVERIFY(m_harness->waitForEvent("recordingStarted", 1, 20000));
        const QString path = recordings + QStringLiteral("/ZavoriviRecording_Show_2024-01.b.mp3");
        QCOMPARE(m_harness->events("recordingStarted").constFirst().arguments, (QVariantList{true, path}));
        QVERIFY(m_harness->waitForEvent("broadcastAttempted", 1, 20000));
        QCOMPARE(m_harness->events("broadcastAttempted").constFirst().arguments, (QVariantList{true, false}));
        QCOMPARE(sql(records), QStringLiteral("1"));
        QTest::qWait(1000);
        m_harness->onEngine([=] { engine->stop(); });
        m_harness->stopThread();
        QVERIFY(QFileInfo(path).size() > 0);
        QStringList expected = before;
        expected << path;
        expected.sort();
        QCOMPARE(mp3Files(m_environment.root()), expected);
        QVERIFY(QFile::remove(path));
        return;
    }
    // A recorder would have opened its file by now.
    QTest::qWait(4 * DiskRecorder::kWriteIntervalMs);
    QCOMPARE(mp3Files(m_environment.root()), before);
    QVERIFY(m_harness->events("recordingStarted").isEmpty());
    QCOMPARE(sequence(m_harness->events(), kStatusEvents),
             (QStringList{"connectionStatusChanged(failed,0)", "broadcastAttempted(false,false)"}));
    QVERIFY(!engine->isBroadcasting());
    QVERIFY(!engine->diskRecorder());
    QVERIFY(!engine->streamingClient());
    QVERIFY(!m_server->waitForConnections(1, 1000));
    QCOMPARE(sql(records), QStringLiteral("0"));
}

void TestBroadcastControl::recordingSwitch_data()
{
    QTest::addColumn<QList<bool>>("values");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("on at the start") << QList<bool>{true} << QStringList();
    QTest::newRow("off twice") << QList<bool>{false, false}
                               << QStringList{"disableRecording()", "recordingStateChanged(off)"};
    QTest::newRow("off and on") << QList<bool>{false, true, true}
                                << QStringList{"disableRecording()", "recordingStateChanged(off)", "enableRecording()",
                                               "recordingStateChanged(on)"};
}

void TestBroadcastControl::recordingSwitch()
{
    QFETCH(QList<bool>, values);
    QFETCH(QStringList, expected);

    OndeloBroadcaster* engine = m_harness->engine();
    m_harness->clearEvents();
    for (bool value : values)
        m_harness->onEngine([=] { engine->setRecording(value); });
    QCOMPARE(sequence(m_harness->events(), {"enableRecording", "disableRecording", "recordingStateChanged"}),
             expected);
}

// The record of each broadcast is made on the engine's own library object
// when it goes live: bit rate 48 and quality 0; once a broadcast has been
// resumed through broadcastExtraParams, every later record gets 60.
void TestBroadcastControl::recordsCarryTheEngineBitrate()
{
    broadcast("first", m_server->port());
    QCOMPARE(sql("SELECT user_id, bitrate, quality, is_live FROM broadcasts WHERE uid = 'first';"),
             QStringLiteral("bob|48|0|1"));
    broadcast("resumed", m_server->port(), true);
    QCOMPARE(sql("SELECT bitrate, quality FROM broadcasts WHERE uid = 'resumed';"), QStringLiteral("60|0"));
    broadcast("later", m_server->port());
    QCOMPARE(sql("SELECT bitrate, quality FROM broadcasts WHERE uid = 'later';"), QStringLiteral("60|0"));
    QCOMPARE(sql("SELECT absolute_path FROM broadcasts WHERE uid = 'later';"),
             m_environment.applicationDataDir() + "/Recordings/ZavoriviRecording_later.mp3");
}

// Recording switched off before going live: the recorder starts with its
// file open and writes nothing; switched on, the mix (here the silence feed,
// the only audio without devices) reaches the file from then on.
void TestBroadcastControl::recordingFollowsTheSwitch()
{
    OndeloBroadcaster* engine = m_harness->engine();
    m_harness->onEngine([=] { engine->setRecording(false); });
    broadcast("switched", m_server->port());
    QVERIFY(m_harness->waitForEvent("recordingStarted", 1, 20000));
    const QString path = DiskRecorder::filenameForBroadcastUID("switched");
    QCOMPARE(m_harness->events("recordingStarted").constFirst().arguments, (QVariantList{true, path}));
    QTest::qWait(4 * DiskRecorder::kWriteIntervalMs);
    QCOMPARE(QFileInfo(path).size(), 0);

    m_harness->onEngine([=] { engine->setRecording(true); });
    QTest::qWait(2000);
    m_harness->onEngine([=] { engine->stop(); });
    // The engine's end waits for its recorder to finish the file.
    m_harness->stopThread();
    const QJsonObject stream = odProbeAudioStream(path);
    QCOMPARE(stream.value("codec_name").toString(), QStringLiteral("mp3"));
    const double duration = odProbeDuration(path);
    QVERIFY2(duration > 1.0 && duration < 3.0, qPrintable(QString::number(duration)));
}

// The minute check finding too little room: only on air, the switch goes
// off with the recording (once, however often the check repeats), and the
// user can switch it on again.
void TestBroadcastControl::lowDiskSpaceSwitchesRecordingOff()
{
    OndeloBroadcaster* engine = m_harness->engine();
    const QStringList names{"enableRecording", "disableRecording", "recordingStateChanged"};
    m_harness->onEngine([=] { engine->abortRecording(); });
    QCOMPARE(sequence(m_harness->events(), names), QStringList());

    broadcast("low", m_server->port());
    m_harness->onEngine([=] {
        engine->abortRecording();
        engine->abortRecording();
    });
    QCOMPARE(sequence(m_harness->events(), names),
             (QStringList{"disableRecording()", "recordingStateChanged(aborted)"}));
    bool recording = true;
    m_harness->onEngine([&] { recording = engine->isRecording(); });
    QVERIFY(!recording);

    m_harness->clearEvents();
    m_harness->onEngine([=] { engine->setRecording(true); });
    QCOMPARE(sequence(m_harness->events(), names), (QStringList{"enableRecording()", "recordingStateChanged(on)"}));
}

// Whoever hears of the stop reads the recording at once (the recordings
// window lists it with its length): by then the file holds all of it.
void TestBroadcastControl::stopIsAnsweredWithTheRecordingComplete()
{
    OndeloBroadcaster* engine = m_harness->engine();
    const QString path = DiskRecorder::filenameForBroadcastUID("complete");
    // Taken on the engine thread at the moment of the answer.
    qint64 sizeWhenStopped = -1;
    QObject::connect(engine, &OndeloBroadcaster::stopped, engine,
                     [&sizeWhenStopped, path] { sizeWhenStopped = QFileInfo(path).size(); }, Qt::DirectConnection);
    broadcast("complete", m_server->port());
    QVERIFY(m_harness->waitForEvent("recordingStarted", 1, 20000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 20000, 20000);
    m_harness->onEngine([=] { engine->stop(); });
    QVERIFY(m_harness->waitForEvent("stopped", 1, 20000));
    // Ending the engine ends the recorder, which would write anything left.
    m_harness->stopThread();
    QCOMPARE(m_harness->events("stopped").size(), 1);
    QCOMPARE(sizeWhenStopped, QFileInfo(path).size());
    QCOMPARE(odProbeAudioStream(path).value("codec_name").toString(), QStringLiteral("mp3"));
}

// A recorder that does not get to close its file (a disk that hangs) holds
// the stop back only so long; the engine answers meanwhile, and the late
// close does not answer the stop twice.
void TestBroadcastControl::stopIsAnsweredWhenTheRecorderHangs()
{
    OndeloBroadcaster* engine = m_harness->engine();
    broadcast("hanging", m_server->port());
    QVERIFY(m_harness->waitForEvent("recordingStarted", 1, 20000));
    const std::shared_ptr<QSemaphore> hold = holdRecorder();
    QVERIFY(hold);

    ODLogCapture log;
    m_harness->onEngine([=] { engine->stop(); });
    QCOMPARE(m_harness->events("stopped").size(), 0);
    bool broadcasting = true;
    m_harness->onEngine([&] { broadcasting = engine->isBroadcasting(); });
    QVERIFY(!broadcasting);
    QVERIFY(m_harness->waitForEvent("stopped", 1, 30000));
    QCOMPARE(log.count("[Recorder] The recording file was not closed in time; reporting the stop all the same"), 1);

    hold->release();
    QVERIFY(log.waitFor("[Recorder] recording file closed", 20000));
    // The close reaches the engine just after its line.
    QTest::qWait(500);
    m_harness->onEngine([] {});
    QCOMPARE(m_harness->events("stopped").size(), 1);
}

// No recording file can be made (a regular file where the Recordings folder
// should be): on air, the recording's state is "failed", not the switch's
// "on", also when the switch is turned on again; the stop ends it. With the
// switch off when the broadcast starts, it reads "off" until switched on.
void TestBroadcastControl::recordingThatCannotBeMadeReadsFailed_data()
{
    QTest::addColumn<bool>("switchedOn");
    QTest::newRow("switched on") << true;
    QTest::newRow("switched off") << false;
}

void TestBroadcastControl::recordingThatCannotBeMadeReadsFailed()
{
    QFETCH(bool, switchedOn);
    const QString folder = ODZavoriviManager::recordingLocation();
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(odWriteFile(folder, "not a folder"));
    const auto restore = qScopeGuard([folder] {
        QFile::remove(folder);
        QDir().mkpath(folder);
    });

    OndeloBroadcaster* engine = m_harness->engine();
    const QStringList names{"recordingStarted", "recordingStateChanged"};
    if (!switchedOn)
        m_harness->onEngine([=] { engine->setRecording(false); });
    m_harness->clearEvents();
    broadcast("unwritable", m_server->port());
    QVERIFY(m_harness->waitForEvent("recordingStarted", 1, 20000));
    // The failure is taken on the engine's thread just after the start.
    m_harness->onEngine([] {});
    if (switchedOn) {
        QCOMPARE(sequence(m_harness->events(), names),
                 (QStringList{"recordingStarted(false,)", "recordingStateChanged(failed)"}));
    } else {
        QCOMPARE(sequence(m_harness->events(), names), QStringList{"recordingStarted(false,)"});
        m_harness->clearEvents();
        m_harness->onEngine([=] { engine->setRecording(true); });
        QCOMPARE(sequence(m_harness->events(), names), QStringList{"recordingStateChanged(failed)"});
    }

    m_harness->clearEvents();
    m_harness->onEngine([=] {
        engine->setRecording(false);
        engine->setRecording(true);
    });
    QCOMPARE(sequence(m_harness->events(), names),
             (QStringList{"recordingStateChanged(off)", "recordingStateChanged(failed)"}));

    m_harness->clearEvents();
    m_harness->onEngine([=] { engine->stop(); });
    QVERIFY(m_harness->waitForEvent("stopped", 1, 20000));
    QCOMPARE(sequence(m_harness->events(), names), QStringList{"recordingStateChanged(on)"});
}

// A recorder that closes its file only after the stop has been answered:
// until then the finished broadcast is listed as a recording still being
// written; its close is reported with the broadcast's uid, and from then on
// it is listed as complete. Open or not is a matter of the uid: a file
// deleted while its recorder holds it (or not made yet, on a disk that hangs)
// is open all the same, though the row has no path to ask by.
void TestBroadcastControl::recordingIsListedAsOpenUntilItsFileCloses_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("file in place") << false;
    QTest::newRow("file deleted while held") << true;
}

void TestBroadcastControl::recordingIsListedAsOpenUntilItsFileCloses()
{
    QFETCH(bool, deleted);
    OndeloBroadcaster* engine = m_harness->engine();
    broadcast("late", m_server->port());
    QVERIFY(m_harness->waitForEvent("recordingStarted", 1, 20000));
    const std::shared_ptr<QSemaphore> hold = holdRecorder();
    QVERIFY(hold);
    m_harness->onEngine([=] { engine->stop(); });
    QVERIFY(m_harness->waitForEvent("stopped", 1, 30000));
    if (deleted)
        QVERIFY(QFile::remove(ODZavoriviManager::newRecordingFilename("late")));

    ODZavoriviManager library;
    QVERIFY(library.markAllBroadcastsAsFinished());
    const auto listed = [&library] {
        QList<QVariantMap> list;
        library.getLocalBroadcasts(list);
        for (const QVariantMap& broadcast : list) {
            if (broadcast.value("uid").toString() == QLatin1String("late"))
                return broadcast;
        }
        return QVariantMap();
    };
    const QVariantMap open = listed();
    QCOMPARE(open.value("recordingOpen"), QVariant(true));
    QCOMPARE(open.value("hasLocalFile"), QVariant(!deleted));
    // What the window asks before reading the row again.
    QVERIFY(ODZavoriviManager::isRecordingOpen("late"));
    QVERIFY(m_harness->events("recordingClosed").isEmpty());

    hold->release();
    QVERIFY(m_harness->waitForEvent("recordingClosed", 1, 20000));
    QCOMPARE(m_harness->events("recordingClosed").constFirst().arguments, QVariantList{"late"});
    QVERIFY(!ODZavoriviManager::isRecordingOpen("late"));
    const QVariantMap closed = listed();
    QVERIFY(!closed.contains("recordingOpen"));
    QCOMPARE(closed.value("hasLocalFile"), QVariant(!deleted));
}

// A stop still waiting for a recorder that is slow to close is answered
// only once the next broadcast has been handed over: the answer names the
// broadcast that ended, not the one now starting.
void TestBroadcastControl::aLateStopNamesItsBroadcast()
{
    OndeloBroadcaster* engine = m_harness->engine();
    broadcast("first", m_server->port());
    QVERIFY(m_harness->waitForEvent("recordingStarted", 1, 20000));
    const std::shared_ptr<QSemaphore> hold = holdRecorder();
    QVERIFY(hold);

    m_harness->onEngine([=] { engine->stop(); });
    // The next broadcast waits for the first recorder to end: it is handed
    // over without waiting here, and the recorder let go a moment later.
    const quint16 port = m_server->port();
    QMetaObject::invokeMethod(engine, [=] {
        engine->broadcast("second", "Evening", "Music", "127.0.0.1", port, "/live");
    }, Qt::QueuedConnection);
    QTest::qWait(300);
    QCOMPARE(m_harness->events("stopped").size(), 0);
    hold->release();
    QVERIFY(m_harness->waitForEvent("stopped", 1, 20000));
    QCOMPARE(m_harness->events("stopped").value(0).arguments, (QVariantList{QStringLiteral("first")}));

    QVERIFY(m_harness->waitForEvent("recordingStarted", 2, 20000));
    m_harness->onEngine([=] { engine->stop(); });
    QVERIFY(m_harness->waitForEvent("stopped", 2, 20000));
    QCOMPARE(m_harness->events("stopped").value(1).arguments, (QVariantList{QStringLiteral("second")}));
}

// A stop names the broadcast it ended once: a second stop, or one after a
// broadcast the engine refused, must not send the window to stop the
// finished one again.
void TestBroadcastControl::aStopWithoutABroadcastNamesNone()
{
    OndeloBroadcaster* engine = m_harness->engine();
    broadcast("first", m_server->port());
    QVERIFY(m_harness->waitForEvent("recordingStarted", 1, 20000));
    m_harness->onEngine([=] { engine->stop(); });
    QVERIFY(m_harness->waitForEvent("stopped", 1, 20000));
    QCOMPARE(m_harness->events("stopped").value(0).arguments, (QVariantList{QStringLiteral("first")}));

    m_harness->onEngine([=] { engine->stop(); });
    QVERIFY(m_harness->waitForEvent("stopped", 2, 20000));
    QCOMPARE(m_harness->events("stopped").value(1).arguments, (QVariantList{QString()}));

    broadcast("../first", m_server->port());
    m_harness->onEngine([=] { engine->stop(); });
    QVERIFY(m_harness->waitForEvent("stopped", 3, 20000));
    QCOMPARE(m_harness->events("stopped").value(2).arguments, (QVariantList{QString()}));
}

int main(int argc, char** argv)
{
    return odExecWithApplication(argc, argv, [](const ODTestEnvironment& environment) {
        return std::make_unique<TestBroadcastControl>(environment);
    });
}

#include "tst_broadcastcontrol.moc"
