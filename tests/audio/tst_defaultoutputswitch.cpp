// The device backend making an open input's sink the system's default output,
// and putting the earlier default back: PortAudio over the test audio
// interfaces, a private PulseAudio server as the system's sound server. One
// test interface carries the name of a sink, as a loop-back device's input
// would; another has no sink behind it.

#include "audio/iaudioinput.h"
#include "audio/iaudionotificationsink.h"
#include "audio/odaudiotypes.h"
#include "audio/portaudiointerfacemanager.h"
#include "common/odlogcapture.h"
#include "common/odpulseserver.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// A notification sink that ignores device changes and audio buffers. The test only observes the
// default output switch through the sound server.
class QuietSink : public IAudioNotificationSink
{
public:
    void availableDevicesChanged() override {}
    void handleAudioInput(ODAudioBuffer&, const QString&) override {}
};

} // namespace

class TestDefaultOutputSwitch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void switchesToTheSinkBehindAnOpenInputAndBack();

private:
    // Asks the private server for its default sink and trims the trailing newline from pactl's
    // output.
    QString defaultSink() const { return m_server->pactl({QStringLiteral("get-default-sink")}).trimmed(); }
    QList<int> volumes(const QString& sinkName) const;

    ODTestEnvironment m_environment;
    std::unique_ptr<ODTestAudioDevices> m_devices;
    std::unique_ptr<ODPulseServer> m_server;
};

// Parses pactl's JSON sink list, finds the sink with the given name and collects the raw value of
// each channel in the volume object's order. The result is empty if no sink matches or the output
// is not a JSON array.
QList<int> TestDefaultOutputSwitch::volumes(const QString& sinkName) const
{
    const QJsonArray sinks =
        QJsonDocument::fromJson(m_server->pactl({QStringLiteral("--format=json"), QStringLiteral("list"),
                                                 QStringLiteral("sinks")}).toUtf8())
            .array();
    QList<int> result;
    for (const QJsonValue& sink : sinks) {
        if (sink.toObject().value(QStringLiteral("name")).toString() != sinkName)
            continue;
        const QJsonObject channels = sink.toObject().value(QStringLiteral("volume")).toObject();
        for (const QJsonValue& channel : channels)
            result << channel.toObject().value(QStringLiteral("value")).toInt();
    }
    return result;
}

void TestDefaultOutputSwitch::initTestCase()
{
    ODRegisterAudioMetaTypes();
    QVERIFY(m_environment.isValid());
    m_devices = std::make_unique<ODTestAudioDevices>(m_environment.root() + QStringLiteral("/audio"));
    // ci_loop and Mic44 are inputs and Spk44 is the only output. ci_loop shares its name with a
    // null sink loaded below, while Mic44 has no sink of that name.
    const QList<ODTestAudioDevice> devices{
        ODTestAudioDevice{QStringLiteral("ci_loop"), 44100, 2, {500, 1100}, false},
        ODTestAudioDevice{QStringLiteral("Mic44"), 44100, 2, {300, 700}, false},
        ODTestAudioDevice{QStringLiteral("Spk44"), 44100, 2, {}, true}};
    QVERIFY2(m_devices->create(devices, 3.0, QStringLiteral("Mic44"), QStringLiteral("Spk44")),
             qPrintable(m_devices->errorString()));
    m_devices->applyToThisProcess();

    // Two null sinks are created, with ci_speakers as the default. The ci_loop sink is what the
    // backend is expected to find behind the ci_loop input.
    m_server = std::make_unique<ODPulseServer>(
        m_environment.root() + QStringLiteral("/pulse"),
        QStringList{QStringLiteral("load-module module-null-sink sink_name=ci_speakers rate=44100 channels=2"),
                    QStringLiteral("load-module module-null-sink sink_name=ci_loop rate=44100 channels=2"),
                    QStringLiteral("set-default-sink ci_speakers")});
    m_server->applyToThisProcess();
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    // A null result from pactl is taken as failure. Both sinks start below full volume (40% and
    // 30%), so restored or raised volumes can be told apart later.
    QVERIFY(!m_server->pactl({QStringLiteral("set-sink-volume"), QStringLiteral("ci_loop"), QStringLiteral("40%")})
                 .isNull());
    QVERIFY(!m_server->pactl({QStringLiteral("set-sink-volume"), QStringLiteral("ci_speakers"), QStringLiteral("30%")})
                 .isNull());
}

void TestDefaultOutputSwitch::switchesToTheSinkBehindAnOpenInputAndBack()
{
    QuietSink sink;
    PortAudioInterfaceManager manager(&sink);
    QVERIFY(manager.isInitialized());

    {
        // Only an input that is open can be chosen.
        ODLogCapture log;
        // No input is open yet, so the request is refused with a log line and the default sink
        // stays ci_speakers.
        manager.setSystemDefaultOutputDevice(QStringLiteral("ci_loop"));
        QVERIFY(log.count(QStringLiteral("No currently open input device matching ci_loop, cannot set system output device")));
        QCOMPARE(defaultSink(), QStringLiteral("ci_speakers"));
    }

    std::unique_ptr<IAudioInput> microphone(manager.createAudioInput(QStringLiteral("Mic44"), 20, {0, 1}));
    QVERIFY(microphone && !microphone->isErrorRaised());
    {
        // An open input with no sink behind it leaves the default alone.
        ODLogCapture log;
        manager.setSystemDefaultOutputDevice(QStringLiteral("Mic44"));
        QVERIFY(log.count(QStringLiteral("Failed setting Mic44 as default output device: no sink behind it")));
        QCOMPARE(defaultSink(), QStringLiteral("ci_speakers"));
    }

    std::unique_ptr<IAudioInput> loop(manager.createAudioInput(QStringLiteral("ci_loop"), 20, {0, 1}));
    QVERIFY(loop && !loop->isErrorRaised());
    // Once ci_loop is open, the default moves to its sink. Its volume, set to 40% earlier, is
    // expected at 65536 per channel, PulseAudio's normal 100% level.
    manager.setSystemDefaultOutputDevice(QStringLiteral("ci_loop"));
    QCOMPARE(defaultSink(), QStringLiteral("ci_loop"));
    QCOMPARE(volumes(QStringLiteral("ci_loop")), (QList<int>{65536, 65536}));

    // The earlier default comes back, at full volume too.
    manager.resetSystemDefaultOutputDevice();
    // ci_speakers had been set to 30% earlier, so this check shows the reset also raises the
    // restored sink's volume.
    QCOMPARE(defaultSink(), QStringLiteral("ci_speakers"));
    QCOMPARE(volumes(QStringLiteral("ci_speakers")), (QList<int>{65536, 65536}));
}

QTEST_GUILESS_MAIN(TestDefaultOutputSwitch)
#include "tst_defaultoutputswitch.moc"
