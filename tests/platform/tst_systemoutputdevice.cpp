// Switching the system's default output against a private PulseAudio server
// started by the test: the default sink remembered once, switched at full
// volume and put back at quit; a server that is not there; which sink lies
// behind an input device. The remembered default lives for the whole
// process, so the cases run in the order written.

#include "common/odlogcapture.h"
#include "common/odpulseserver.h"
#include "common/odtestenvironment.h"
#include "platform/odsystemoutputdevice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// index stays -1 when no sink has the name; volumes holds one raw value per channel, where 65536
// is full.
struct SinkState
{
    int index = -1;
    QList<int> volumes;
};

} // namespace

// The slots depend on their order: the first runs before the server starts, and later ones build
// on the default remembered by earlier ones.
class TestSystemOutputDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void withoutASoundServer();
    void startServer();
    void sinkBehindInput_data();
    void sinkBehindInput();
    void unknownSinkChangesNothing();
    void switchRemembersTheFirstDefaultAndResetRestoresIt();
    void resetFindsAReloadedSinkByName();
    void volumeIsClamped_data();
    void volumeIsClamped();

private:
    SinkState sink(const QString& name) const;
    // pactl's answer ends in a newline, which trimmed() removes before comparing names.
    QString defaultSink() const { return m_server->pactl({QStringLiteral("get-default-sink")}).trimmed(); }
    bool setVolume(const QString& name, int percent) const
    {
        // A null pactl result is taken as failure, so any non-null output counts as success.
        return !m_server->pactl({QStringLiteral("set-sink-volume"), name, QString::number(percent) + QLatin1Char('%')})
                    .isNull();
    }

    ODTestEnvironment m_environment;
    std::unique_ptr<ODPulseServer> m_server;
};

// Reads pactl's JSON list of sinks and keeps the index and channel volumes of the one with this
// name.
SinkState TestSystemOutputDevice::sink(const QString& name) const
{
    SinkState state;
    const QJsonArray sinks = QJsonDocument::fromJson(
                                 m_server->pactl({QStringLiteral("--format=json"), QStringLiteral("list"), QStringLiteral("sinks")}).toUtf8())
                                 .array();
    for (const QJsonValue& value : sinks) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("name")).toString() != name)
            continue;
        state.index = object.value(QStringLiteral("index")).toInt();
        const QJsonObject volume = object.value(QStringLiteral("volume")).toObject();
        // QJsonObject::keys is sorted, so channels come in name order; the cases only compare
        // lists of equal values.
        for (const QString& channel : volume.keys())
            state.volumes << volume.value(channel).toObject().value(QStringLiteral("value")).toInt();
    }
    return state;
}

void TestSystemOutputDevice::initTestCase()
{
    // The server lives under the test root, apart from any other; ci_loop carries alsa.card=7 so
    // an input named with hw:7 can be traced to it.
    QVERIFY(m_environment.isValid());
    m_server = std::make_unique<ODPulseServer>(
        m_environment.root() + QStringLiteral("/pulse"),
        QStringList{QStringLiteral("load-module module-null-sink sink_name=ci_speakers rate=44100 channels=2"),
                    QStringLiteral("load-module module-null-sink sink_name=ci_loop rate=44100 channels=2 sink_properties=alsa.card=7"),
                    QStringLiteral("load-module module-null-sink sink_name=ci_headset rate=48000 channels=2"),
                    QStringLiteral("load-module module-null-source source_name=ci_mic"),
                    QStringLiteral("set-default-sink ci_speakers")});
    // Points this process at the server's address before the server runs, which is what
    // withoutASoundServer needs.
    m_server->applyToThisProcess();
}

void TestSystemOutputDevice::withoutASoundServer()
{
    // The address is right; the server is not running yet.
    ODLogCapture log;
    // With no server, storing the current default fails first and the switch is then reported
    // failed.
    ODSetSystemDefaultOutputDevice(1);
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("Error storing current default output device, error code 1"),
                                       QStringLiteral("Failed setting 1 as default output device")}));

    // Nothing was remembered, so there is nothing to put back.
    ODLogCapture afterwards;
    ODResetSystemDefaultOutputDevice();
    QVERIFY(afterwards.lines().isEmpty());
    // A sentinel: a failed lookup must leave the id untouched.
    unsigned int id = 12345;
    QVERIFY(!ODFindSinkBehindInput(QStringLiteral("ci_loop.monitor"), &id));
    QCOMPARE(id, 12345u);
}

void TestSystemOutputDevice::startServer()
{
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    QCOMPARE(defaultSink(), QStringLiteral("ci_speakers"));
}

void TestSystemOutputDevice::sinkBehindInput_data()
{
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("sinkName");

    // A monitor resolves to the sink it monitors, and "hw:7,1" to the sink with alsa.card=7; hw:3
    // has no sink on card 3, and a plain source monitors nothing.
    QTest::newRow("monitor of a sink") << "ci_loop.monitor" << "ci_loop";
    QTest::newRow("the sink itself") << "ci_headset" << "ci_headset";
    QTest::newRow("loop-back card by ALSA card number") << "Loopback: PCM (hw:7,1)" << "ci_loop";
    QTest::newRow("other ALSA card") << "USB Audio: - (hw:3,0)" << "";
    QTest::newRow("a source that monitors nothing") << "ci_mic" << "";
    QTest::newRow("unknown device") << "Built-in Microphone" << "";
    QTest::newRow("empty name") << "" << "";
    QTest::newRow("monitor name without the suffix's sink") << "ci_nothing.monitor" << "";
}

void TestSystemOutputDevice::sinkBehindInput()
{
    QFETCH(QString, inputName);
    QFETCH(QString, sinkName);

    unsigned int id = 12345;
    const bool found = ODFindSinkBehindInput(inputName, &id);
    QCOMPARE(found, !sinkName.isEmpty());
    // Indices are read afresh from pactl, so the case holds whatever the server assigned.
    QCOMPARE(id, found ? unsigned(sink(sinkName).index) : 12345u);
}

void TestSystemOutputDevice::unknownSinkChangesNothing()
{
    // Comes first among the switches: it also remembers the default, once.
    ODLogCapture log;
    // 999 names no sink, yet the old default is stored before the attempt, and the default sink
    // stays as it was.
    ODSetSystemDefaultOutputDevice(999);
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("Storing current default output device, AudioDeviceID %1").arg(sink(QStringLiteral("ci_speakers")).index),
                          QStringLiteral("Failed setting 999 as default output device")}));
    QCOMPARE(defaultSink(), QStringLiteral("ci_speakers"));
}

void TestSystemOutputDevice::switchRemembersTheFirstDefaultAndResetRestoresIt()
{
    const int speakers = sink(QStringLiteral("ci_speakers")).index;
    const int loop = sink(QStringLiteral("ci_loop")).index;
    const int headset = sink(QStringLiteral("ci_headset")).index;
    // Volumes below full before switching show that each switch raises the new default to 65536
    // per channel.
    QVERIFY(setVolume(QStringLiteral("ci_loop"), 50));
    QVERIFY(setVolume(QStringLiteral("ci_headset"), 30));

    {
        ODLogCapture log;
        unsigned int id = 0;
        QVERIFY(ODFindSinkBehindInput(QStringLiteral("ci_loop.monitor"), &id));
        ODSetSystemDefaultOutputDevice(id);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Succeeded setting %1 as default output device, will maximise volume control").arg(loop)});
        QCOMPARE(defaultSink(), QStringLiteral("ci_loop"));
        QCOMPARE(sink(QStringLiteral("ci_loop")).volumes, (QList<int>{65536, 65536}));
    }
    {
        // A second switch remembers nothing new.
        ODLogCapture log;
        // No "Storing" line appears: the speakers stored by unknownSinkChangesNothing stay the
        // remembered default.
        ODSetSystemDefaultOutputDevice(unsigned(headset));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Succeeded setting %1 as default output device, will maximise volume control").arg(headset)});
        QCOMPARE(defaultSink(), QStringLiteral("ci_headset"));
        QCOMPARE(sink(QStringLiteral("ci_headset")).volumes, (QList<int>{65536, 65536}));
    }

    // The user turned the speakers down meanwhile: putting them back makes them full again.
    QVERIFY(setVolume(QStringLiteral("ci_speakers"), 20));
    ODLogCapture log;
    // Reset logs the remembered index, then switches back the same way a normal switch does,
    // volume raised included.
    ODResetSystemDefaultOutputDevice();
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("Reset system output device, AudioDeviceID: %1").arg(speakers),
                          QStringLiteral("Succeeded setting %1 as default output device, will maximise volume control").arg(speakers)}));
    QCOMPARE(defaultSink(), QStringLiteral("ci_speakers"));
    QCOMPARE(sink(QStringLiteral("ci_speakers")).volumes, (QList<int>{65536, 65536}));

    // A default the user chose between two broadcasts is not remembered.
    QVERIFY(!m_server->pactl({QStringLiteral("set-default-sink"), QStringLiteral("ci_headset")}).isNull());
    ODSetSystemDefaultOutputDevice(unsigned(loop));
    ODResetSystemDefaultOutputDevice();
    // Reset still returns to the speakers stored first, not to ci_headset, which was the default
    // just before the switch.
    QCOMPARE(defaultSink(), QStringLiteral("ci_speakers"));
}

void TestSystemOutputDevice::resetFindsAReloadedSinkByName()
{
    // The speakers stay remembered while ci_loop becomes the default, before the speakers are
    // reloaded.
    ODSetSystemDefaultOutputDevice(unsigned(sink(QStringLiteral("ci_loop")).index));
    QCOMPARE(defaultSink(), QStringLiteral("ci_loop"));

    // The speakers go and come back (a replugged device): same name, new index.
    const int before = sink(QStringLiteral("ci_speakers")).index;
    // Finds the module that made the speakers by its arguments; the first tab-separated field of a
    // short listing line is the module index.
    const QString modules = m_server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    QString module;
    for (const QString& line : modules.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("sink_name=ci_speakers")))
            module = line.section(QLatin1Char('\t'), 0, 0);
    }
    QVERIFY(!module.isEmpty());
    QVERIFY(!m_server->pactl({QStringLiteral("unload-module"), module}).isNull());
    // Reloaded without the rate and channels given at start: only the name is carried over.
    QVERIFY(!m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                              QStringLiteral("sink_name=ci_speakers")}).isNull());
    const int after = sink(QStringLiteral("ci_speakers")).index;
    // A new index is needed, else lookup by name could not be told from lookup by index.
    QVERIFY(after != before);
    QVERIFY(!m_server->pactl({QStringLiteral("set-default-sink"), QStringLiteral("ci_loop")}).isNull());

    ODLogCapture log;
    ODResetSystemDefaultOutputDevice();
    // The log shows the stale stored index while the switch goes to the new one: the reset finds
    // the sink by its remembered name.
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("Reset system output device, AudioDeviceID: %1").arg(before),
                          QStringLiteral("Succeeded setting %1 as default output device, will maximise volume control").arg(after)}));
    QCOMPARE(defaultSink(), QStringLiteral("ci_speakers"));
}

void TestSystemOutputDevice::volumeIsClamped_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<int>("expected");

    // Volume is a fraction of full, 65536: 0.5 gives 32768, 1.7 is clamped to 65536 and -0.2 to 0.
    QTest::newRow("half") << 0.5f << 32768;
    QTest::newRow("full") << 1.0f << 65536;
    QTest::newRow("above full") << 1.7f << 65536;
    QTest::newRow("below silence") << -0.2f << 0;
}

void TestSystemOutputDevice::volumeIsClamped()
{
    QFETCH(float, volume);
    QFETCH(int, expected);

    ODSetDeviceOutputVolume(unsigned(sink(QStringLiteral("ci_headset")).index), volume);
    QCOMPARE(sink(QStringLiteral("ci_headset")).volumes, (QList<int>{expected, expected}));
}

QTEST_GUILESS_MAIN(TestSystemOutputDevice)
#include "tst_systemoutputdevice.moc"
