// The broadcaster on its own thread over a scripted device backend: start-up,
// the chain's arithmetic (output volume, pull inputs, clipping), the meters
// and their reports, input selection with its results, monitoring and its
// routing, the silence feed on an injected clock, and the in-memory recorder.
// What the broadcast mix holds is read from the in-memory recorder (which
// records exactly that mix); what the monitor mix holds, from the scripted
// monitoring output.

#include "odengineharness.h"
#include "scriptedaudiobackend.h"

#include "common/odlogcapture.h"
#include "common/odtestenvironment.h"
#include "engine/encoders/iencoder.h"
#include "engine/inmemoryaudiorecorder.h"

#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Device names shared by the scripted device list and every request below; the backend and the
// engine's reports use them exactly as written, so the expectations compare against these same
// constants.
const QString kA = QStringLiteral("A");
const QString kB = QStringLiteral("B");
const QString kC = QStringLiteral("C");
const QString kOut = QStringLiteral("Out");
const QString kOut48 = QStringLiteral("Out48");
const QString kBroken = QStringLiteral("Broken");

// The third and fourth fields act as input and output channel counts: at start-up the lists show
// the devices with a nonzero third field (A, B, C, Broken) as inputs and those with a nonzero
// fourth field (A, Out, Out48, Broken) as outputs. Out48 is the only device at 48000 Hz, which is
// what the rate-conversion test relies on.
QList<ScriptedDevice> standardDevices()
{
    ScriptedDevice a { kA, 44100, 4, 2 };
    ScriptedDevice b { kB, 44100, 4, 0 };
    ScriptedDevice c { kC, 44100, 2, 0 };
    ScriptedDevice out { kOut, 44100, 0, 2 };
    ScriptedDevice out48 { kOut48, 48000, 0, 2 };
    ScriptedDevice broken { kBroken, 44100, 2, 2 };
    // Broken fails both as an input and as an output, and its two texts come back unchanged inside
    // the failure results that inputSelection and monitoringOutputLifecycle compare as strings.
    broken.failInput = true;
    broken.failOutput = true;
    broken.userFriendlyError = QStringLiteral("Broken is busy");
    broken.technicalError = QStringLiteral("Device unavailable [-9985]");
    return { a, b, c, out, out48, broken };
}

// Keeps the order of the pairs and keeps duplicates, since the duplicate-handling tests need a
// repeated entry to reach the engine. Every entry gets the same gain, 1 unless given.
DeviceChannelList channels(const QList<QPair<QString, int>>& list, float gain = 1.0f)
{
    DeviceChannelList result;
    for (const auto& entry : list)
        result.append(DeviceChannel(entry.first, entry.second, gain));
    return result;
}

// Turns a result event into "ok", or into "fail|device|friendly text|technical text" built from
// arguments 1 to 3. A success is decided by argument 0 alone, so its other arguments are never
// read.
QString describe(const ODEngineEvent& result)
{
    return result.arguments.at(0).toBool()
        ? QStringLiteral("ok")
        : QStringLiteral("fail|%1|%2|%3")
              .arg(result.arguments.at(1).toString(), result.arguments.at(2).toString(),
                  result.arguments.at(3).toString());
}

} // namespace

// Each test function starts its own engine through startEngine, and cleanup destroys it. No
// engine, backend or recorder is shared between functions or between data rows.
class TestBroadcaster : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init and cleanup around every test function and around every data row of a
    // data-driven one.
    void init();
    void cleanup();

    void startUpReportsOnceThenListsDevices();
    void constructionLeavesOnlyThePlaylistSettings();
    void outputVolume_data();
    void outputVolume();
    void pullInputsAddWithTheirFirstSetting_data();
    void pullInputsAddWithTheirFirstSetting();
    void inputPeaks_data();
    void inputPeaks();
    void reportsOnlyWhenSomethingChangedAndKeepKeys();
    void inputSelection_data();
    void inputSelection();
    void inputsCloseFromTheLastIndex();
    void channelStateSetsEveryMatchingEntry();
    void monitorMixHoldsOnlyEnabledChannels_data();
    void monitorMixHoldsOnlyEnabledChannels();
    void monitoringOutputLifecycle();
    void monitoringAtAnotherRateIsConverted();
    void silenceFeed_data();
    void silenceFeed();
    void silenceFeedMakesUpForLateTicks_data();
    void silenceFeedMakesUpForLateTicks();
    void silenceFeedCarriesThePlaylist();
    void lostInputIsClosedReportedAndFilledWithSilence();
    void oversizedAndUnexpectedChunks();
    void memoryRecorderRecordsAndPlaysBack();
    void memoryRecorderSwitch();

private:
    // Opens the scripted engine; `devices` defaults to standardDevices().
    void startEngine(const QList<ScriptedDevice>& devices = standardDevices());
    // The static_cast holds only for an engine built by startEngine, whose factory always creates
    // a ScriptedAudioBackend. Call it only after startEngine and, like the other engine state,
    // from inside onEngine.
    ScriptedAudioBackend* backend() const
    {
        return static_cast<ScriptedAudioBackend*>(m_harness->engine()->audioInterfaceManager());
    }
    // Every frame played by the monitoring output so far (read on the engine thread).
    QVector<short> monitored();
    // The broadcast mix recorded by the in-memory recorder.
    QVector<short> recordedMix();

    // Owned here and replaced on each startEngine. constructionLeavesOnlyThePlaylistSettings uses
    // a local harness instead, because it needs an engine that was never started.
    std::unique_ptr<ODEngineHarness> m_harness;
    // The scripted backend appends one entry per action, in the order the actions happen (for
    // example "open A 0,1", "close C", "failed Broken", "output A 0 1 441", "reload"). Tests clear
    // it just before the step they want to observe.
    QStringList m_backendEvents;
};

void TestBroadcaster::init()
{
    // Cleared per row, so a row never sees openings left over from the previous row's engine.
    m_backendEvents.clear();
}

void TestBroadcaster::cleanup()
{
    // Resetting destroys the harness before the next row's startEngine builds a new one.
    m_harness.reset();
}

void TestBroadcaster::startEngine(const QList<ScriptedDevice>& devices)
{
    // The device list is captured by value so the factory does not depend on the caller's argument
    // staying alive. The backend gets a pointer to m_backendEvents so that its actions can be read
    // back on the test thread.
    m_harness = std::make_unique<ODEngineHarness>([this, devices](IAudioNotificationSink* sink) {
        return new ScriptedAudioBackend(sink, devices, &m_backendEvents);
    });
    // Every test that calls this drives the engine only after start has succeeded.
    QVERIFY(m_harness->start());
}

QVector<short> TestBroadcaster::monitored()
{
    QVector<short> played;
    // The frames are copied out through the reference capture and returned after onEngine comes
    // back. An engine with no monitoring output yields an empty vector.
    m_harness->onEngine([&] {
        if (ScriptedOutput* output = backend()->output())
            played = output->played();
    });
    return played;
}

QVector<short> TestBroadcaster::recordedMix()
{
    QVector<short> mix;
    m_harness->onEngine([&] {
        // The recorder's data is interleaved stereo, so recordedFrames frames span twice as many
        // shorts. Without a recorder the vector stays empty, which the size checks then catch.
        if (InMemoryAudioRecorder* recorder = m_harness->engine()->memoryRecorder())
            mix = QVector<short>(recorder->recordedData(), recorder->recordedData() + 2 * recorder->recordedFrames());
    });
    return mix;
}

void TestBroadcaster::startUpReportsOnceThenListsDevices()
{
    startEngine();
    // The meter timer may add any number of peaksUpdated events before this point, so they are
    // removed before the fixed count of two is checked.
    QList<ODEngineEvent> events = m_harness->events();
    // The meters report on their own timer from the start; leave them out.
    events.erase(std::remove_if(events.begin(), events.end(),
                     [](const ODEngineEvent& event) { return event.name == QLatin1String("peaksUpdated"); }),
        events.end());
    // Exactly two non-meter events at start-up: initialisation with true, then the first device
    // lists.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).name, QStringLiteral("notifyAudioInitialized"));
    QCOMPARE(events.at(0).arguments.at(0).toBool(), true);
    QCOMPARE(events.at(1).name, QStringLiteral("notifyAvailableDevices"));
    // Out and Out48 have no input channels and do not appear among the inputs; B and C have no
    // output channels and do not appear among the outputs.
    QCOMPARE(events.at(1).arguments.at(0).toStringList(), (QStringList { kA, kB, kC, kBroken }));
    QCOMPARE(events.at(1).arguments.at(1).toStringList(), (QStringList { kA, kOut, kOut48, kBroken }));
    // The third argument is false for the scan made at start-up and true for a reload (checked
    // next).
    QCOMPARE(events.at(1).arguments.at(2).toBool(), false);

    // A scan caused by the backend reports "reloaded".
    m_harness->onEngine([&] { m_harness->engine()->reloadAudioDevices(); });
    const QList<ODEngineEvent> lists = m_harness->events(QStringLiteral("notifyAvailableDevices"));
    QCOMPARE(lists.size(), 2);
    QCOMPARE(lists.at(1).arguments.at(2).toBool(), true);
    QCOMPARE(m_harness->events(QStringLiteral("notifyAudioInitialized")).size(), 1);

    // The default-output requests are relayed to the backend.
    QStringList requests;
    // The engine's own signals are emitted on its thread. The backend records a reset as the word
    // "reset" after the device name it was given.
    m_harness->onEngine([&] {
        emit m_harness->engine()->setSystemDefaultOutputDevice(kOut);
        emit m_harness->engine()->resetSystemDefaultOutputDevice();
        requests = backend()->defaultOutputRequests();
    });
    QCOMPARE(requests, (QStringList { kOut, QStringLiteral("reset") }));
}

void TestBroadcaster::constructionLeavesOnlyThePlaylistSettings()
{
    // The harness is constructed but never started, and the backend has no devices. Everything
    // below is the state that construction alone leaves.
    ODEngineHarness harness([](IAudioNotificationSink* sink) { return new ScriptedAudioBackend(sink, {}); });
    OndeloBroadcaster* engine = harness.engine();
    // The comparison of the playlist's thread with the engine itself shows that the engine is a
    // QThread. The pull input is moved to that thread.
    QCOMPARE(engine->objectName(), QStringLiteral("broadcaster_thread"));
    const auto settings = engine->channelSettings();
    // Playlist is the only key: two settings, channels 0 and 1, each at gain 1 and enabled for
    // monitoring.
    QCOMPARE(settings.keys(), QStringList { QStringLiteral("Playlist") });
    const QList<ChannelSetting> playlist = settings.value(QStringLiteral("Playlist"));
    QCOMPARE(playlist.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(playlist.at(i).channel, i);
        QCOMPARE(playlist.at(i).gain, 1.0f);
        QVERIFY(playlist.at(i).enabled);
    }
    QCOMPARE(engine->pullInputs().size(), 1);
    QVERIFY(engine->pullInputs().contains(harness.playlist()));
    QCOMPARE(harness.playlist()->thread(), static_cast<QThread*>(engine));
    // At construction the output volume is 1, recording is reported as on and broadcasting as off.
    QCOMPARE(engine->outputVolume(), 1.0f);
    QVERIFY(engine->isRecording());
    QVERIFY(!engine->isBroadcasting());
}

// "stored" is what outputVolume() reads back after the set: values are held to the range 0 to 1,
// and NaN becomes 0. The expected samples are the input scaled by the stored value.
void TestBroadcaster::outputVolume_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<float>("stored");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("expectedLeft");
    QTest::addColumn<int>("expectedRight");

    // 1001 × 0.5 = 500.5 becomes 500, and −1001 × 0.5 = −500.5 becomes −500: the result is
    // truncated toward zero, not rounded or floored.
    QTest::newRow("half truncates toward zero") << 0.5f << 0.5f << 1001 << -1001 << 500 << -500;
    QTest::newRow("unity keeps the extremes") << 1.0f << 1.0f << 32767 << -32768 << 32767 << -32768;
    QTest::newRow("zero silences") << 0.0f << 0.0f << 1000 << -1000 << 0 << 0;
    // 1.5 is stored as 1, so 1001 passes unchanged instead of becoming 1501.
    QTest::newRow("above one stores one") << 1.5f << 1.0f << 1001 << -1001 << 1001 << -1001;
    QTest::newRow("below zero stores zero") << -0.2f << 0.0f << 1001 << -1001 << 0 << 0;
    // NaN is stored as 0, so it silences the mix exactly as volume 0 does.
    QTest::newRow("not a number stores zero") << float(std::nan("")) << 0.0f << 1001 << -1001 << 0 << 0;
}

void TestBroadcaster::outputVolume()
{
    QFETCH(float, volume);
    QFETCH(float, stored);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, expectedLeft);
    QFETCH(int, expectedRight);

    startEngine();
    float kept = -1.0f;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setOutputVolume(volume);
        kept = engine->outputVolume();
        // The recorder is switched on before any audio arrives, so it holds the whole chunk and
        // nothing else.
        engine->setUseMemoryRecorder(true);
        engine->setInputChannels(channels({ { kA, 0 }, { kA, 1 } }), 10);
        // 441 constant stereo frames. The recorded size of exactly 441 frames shows that each
        // delivered frame enters the broadcast mix once.
        backend()->input(kA)->deliverConstant({ short(left), short(right) }, 441);
    });
    QCOMPARE(kept, stored);
    const QVector<short> mix = recordedMix();
    QCOMPARE(mix.size(), 2 * 441);
    for (int f = 0; f < 441; ++f) {
        QCOMPARE(int(mix.at(2 * f)), expectedLeft);
        QCOMPARE(int(mix.at(2 * f + 1)), expectedRight);
    }
}

// The gain is set on Playlist channel 0 only, yet both sides change by it: the pull input mixes
// with its first setting. Example "gain halves the pull": 1000 + 10001 × 0.5 = 1000 + 5000.5,
// which truncates to 6000 in the mix, while the monitor hears the pull alone at 5000.
void TestBroadcaster::pullInputsAddWithTheirFirstSetting_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("pulled");
    QTest::addColumn<float>("gain");
    QTest::addColumn<bool>("monitorPlaylist");
    QTest::addColumn<int>("expectedMain");
    QTest::addColumn<int>("expectedMonitor");

    QTest::newRow("sum at unity") << 1000 << 2000 << 1.0f << true << 3000 << 2000;
    // 30000 + 10000 = 40000 clips to 32767 in the broadcast mix; the monitor, which holds only the
    // pull, shows 10000.
    QTest::newRow("clips at the top") << 30000 << 10000 << 1.0f << true << 32767 << 10000;
    QTest::newRow("clips at the bottom") << -30000 << -10000 << 1.0f << true << -32768 << -10000;
    QTest::newRow("gain halves the pull") << 1000 << 10001 << 0.5f << true << 6000 << 5000;
    // 0 + (−3 × 0.5) = −1.5 truncates to −1 in both mixes.
    QTest::newRow("gain result truncates toward zero") << 0 << -3 << 0.5f << true << -1 << -1;
    // 20000 × 2 = 40000 clips to 32767 even before the device's 0 is added.
    QTest::newRow("gain above one clips the pull alone") << 0 << 20000 << 2.0f << true << 32767 << 32767;
    // Only channel 0's monitoring is switched off while channel 1 stays on, yet the monitor is
    // silent on both sides: the first setting's enabled flag decides for the whole pull.
    QTest::newRow("not monitored: only the broadcast mix") << 1000 << 2000 << 1.0f << false << 3000 << 0;
    // A damaged gain silences the pull alone; the device's audio stays.
    QTest::newRow("gain not a number adds nothing") << 1000 << 2000 << std::numeric_limits<float>::quiet_NaN()
                                                    << true << 1000 << 0;
    // With a gain that is not finite the pull adds nothing, so the mix is the device's −1000 alone
    // and the monitor is 0.
    QTest::newRow("infinite gain adds nothing") << -1000 << 2000 << std::numeric_limits<float>::infinity() << true
                                                << -1000 << 0;
}

void TestBroadcaster::pullInputsAddWithTheirFirstSetting()
{
    QFETCH(int, device);
    QFETCH(int, pulled);
    QFETCH(float, gain);
    QFETCH(bool, monitorPlaylist);
    QFETCH(int, expectedMain);
    QFETCH(int, expectedMonitor);

    startEngine();
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        // A monitoring output is opened so that the monitor mix can be read back through the
        // scripted output.
        engine->setMonitoringDevice(kOut, 0, 1);
        engine->setUseMemoryRecorder(true);
        engine->setInputChannels(channels({ { kA, 0 }, { kA, 1 } }), 10);
        // Only the first entry acts on the mix: channel 1's gain stays 1.
        engine->setInputChannelState(DeviceChannel(QStringLiteral("Playlist"), 0, gain));
        if (!monitorPlaylist)
            engine->toggleMonitorDevice(QStringLiteral("Playlist"), { { "0", false }, { "1", true } });
        // The playlist is queued before the device delivers. The device chunk drives the mix, and
        // the mix then holds exactly 441 frames, the sum of the device and the pull.
        m_harness->playlist()->queueConstant(short(pulled), short(pulled), 441);
        backend()->input(kA)->deliverConstant({ short(device), short(device) }, 441);
    });
    const QVector<short> mix = recordedMix();
    const QVector<short> monitor = monitored();
    QCOMPARE(mix.size(), 2 * 441);
    // The monitor also gets exactly the chunk's 441 frames, in step with the broadcast mix.
    QCOMPARE(monitor.size(), 2 * 441);
    for (int i = 0; i < mix.size(); ++i) {
        QCOMPARE(int(mix.at(i)), expectedMain);
        // The device's channels are not monitored (they start disabled).
        QCOMPARE(int(monitor.at(i)), expectedMonitor);
    }
}

// The expected peak is the sample times the gain, held at 32767, with negative values reading 0.
// For example, 30000 × 1.2 = 36000 is capped at 32767, and 3 × 0.5 = 1.5 truncates to 1.
void TestBroadcaster::inputPeaks_data()
{
    QTest::addColumn<int>("sample");
    QTest::addColumn<float>("gain");
    QTest::addColumn<int>("expectedPeak");

    QTest::newRow("gain over the range caps at 32767") << 30000 << 1.2f << 32767;
    QTest::newRow("gain halves") << 20000 << 0.5f << 10000;
    QTest::newRow("negative only reads 0") << -20000 << 1.0f << 0;
    QTest::newRow("full scale") << 32767 << 1.0f << 32767;
    QTest::newRow("gain 0") << 12000 << 0.0f << 0;
    QTest::newRow("truncates toward zero") << 3 << 0.5f << 1;
    // What the mixers add for such a gain: nothing.
    QTest::newRow("infinite gain reads 0") << 12000 << std::numeric_limits<float>::infinity() << 0;
}

void TestBroadcaster::inputPeaks()
{
    QFETCH(int, sample);
    QFETCH(float, gain);
    QFETCH(int, expectedPeak);

    startEngine();
    // reportAfter runs the lambda and yields the next peaksUpdated report. An event with an empty
    // name stands for "no report" (as later tests check).
    const ODEngineEvent report = m_harness->reportAfter([&] {
        m_harness->engine()->setInputChannels(
            DeviceChannelList { DeviceChannel(kA, 0, gain), DeviceChannel(kA, 1, 1.0f) }, 10);
        // Channel 1 carries a quieter tone, so the two meters cannot be mixed up.
        backend()->input(kA)->deliverConstant({ short(sample), short(100) }, 512);
    });
    QCOMPARE(report.name, QStringLiteral("peaksUpdated"));
    // The lookup uses gain 1.0 even for a channel opened with another gain, and still finds its
    // entry, because −1 as the default would fail the comparison. The meter's key therefore does
    // not depend on the requested gain.
    QCOMPARE(int(report.peaks.value(DeviceChannel(kA, 0, 1.0f), -1)), expectedPeak);
    QCOMPARE(int(report.peaks.value(DeviceChannel(kA, 1, 1.0f), -1)), 100);
    // The output meter follows the broadcast mix after the gain (a gain that
    // is not finite mixes nothing).
    const float mixedGain = std::isfinite(gain) ? gain : 0.0f;
    // Mirrors the mix: sample × gain is held to the short range and truncated, and the output
    // meter shows only positive values. For example, 30000 × 1.2 reads 32767, and −20000 reads 0.
    const int mixedLeft = int(std::trunc(std::max(-32768.0f, std::min(32767.0f, float(sample) * mixedGain))));
    QCOMPARE(report.arguments.at(0).toInt(), std::max(0, mixedLeft));
    // The right output meter is channel 1's 100 at unity gain, unaffected by channel 0's gain.
    QCOMPARE(report.arguments.at(1).toInt(), 100);
}

void TestBroadcaster::reportsOnlyWhenSomethingChangedAndKeepKeys()
{
    startEngine();
    // An input change rebuilds the meters and reports at once: exactly the
    // requested channels, all 0, duplicates collapsed.
    int reportsBefore = 0;
    m_harness->onEngine([&] {
        // The count and the change run in the same engine-thread call, so no timer report can land
        // between them. Exactly one more report therefore belongs to the change itself.
        reportsBefore = m_harness->events(QStringLiteral("peaksUpdated")).size();
        m_harness->engine()->setInputChannels(channels({ { kA, 0 }, { kA, 1 }, { kA, 1 } }), 10);
    });
    QList<ODEngineEvent> reports = m_harness->events(QStringLiteral("peaksUpdated"));
    QCOMPARE(reports.size(), reportsBefore + 1);
    DeviceChannelPeakMap expected { { DeviceChannel(kA, 0, 1.0f), 0 }, { DeviceChannel(kA, 1, 1.0f), 0 } };
    QCOMPARE(reports.last().peaks, expected);
    // Both output meters start at 0 too.
    QCOMPARE(reports.last().arguments, (QVariantList { 0, 0 }));

    ODEngineEvent report = m_harness->reportAfter([&] {
        m_harness->setNow(m_harness->now() + 10);
        backend()->input(kA)->deliverConstant({ 5000, 7000 }, 256);
    });
    QCOMPARE(int(report.peaks.value(DeviceChannel(kA, 0, 1.0f))), 5000);
    QCOMPARE(int(report.peaks.value(DeviceChannel(kA, 1, 1.0f))), 7000);

    // Nothing happened since: no report.
    report = m_harness->reportAfter([] {});
    QVERIFY(report.name.isEmpty());

    // A quiet chunk: the keys stay, at 0, and nothing else appears.
    report = m_harness->reportAfter([&] { backend()->input(kA)->deliverConstant({ -4000, 0 }, 256); });
    // The playlist's meters appear with its first pull, delivering or not.
    QCOMPARE(report.peaks.size(), 4);
    QCOMPARE(int(report.peaks.value(DeviceChannel(QStringLiteral("Playlist"), 1, 1.0f), -1)), 0);
    QCOMPARE(int(report.peaks.value(DeviceChannel(kA, 0, 1.0f), -1)), 0);
    QCOMPARE(int(report.peaks.value(DeviceChannel(kA, 1, 1.0f), -1)), 0);

    // Another input change drops every earlier key, the playlist's included.
    m_harness->onEngine([&] { m_harness->engine()->setInputChannels(channels({ { kB, 3 } }), 10); });
    reports = m_harness->events(QStringLiteral("peaksUpdated"));
    QCOMPARE(reports.last().peaks, (DeviceChannelPeakMap { { DeviceChannel(kB, 3, 1.0f), 0 } }));
}

// settingsOfA lists the channel number of each of A's settings, in order and with duplicates.
// chunkOfA has one value per channel actually opened, so a channel requested twice gets one value
// that both of its settings hear.
void TestBroadcaster::inputSelection_data()
{
    QTest::addColumn<DeviceChannelList>("request");
    QTest::addColumn<QStringList>("expectedOpenings");
    QTest::addColumn<QStringList>("expectedResults");
    QTest::addColumn<QList<int>>("settingsOfA");
    // One value per opened channel of A, and the broadcast mix that gives.
    QTest::addColumn<QList<int>>("chunkOfA");
    QTest::addColumn<int>("expectedLeft");
    QTest::addColumn<int>("expectedRight");

    const QStringList ok { QStringLiteral("ok") };
    // An empty selection opens nothing and still reports one "ok".
    QTest::newRow("nothing") << DeviceChannelList() << QStringList() << ok << QList<int>() << QList<int>() << 0 << 0;
    QTest::newRow("a pair") << channels({ { kA, 0 }, { kA, 1 } }) << QStringList { "open A 0,1" } << ok
                            << QList<int> { 0, 1 } << QList<int> { 1000, 2000 } << 1000 << 2000;
    // The repeated channel is opened once ("open A 0") but keeps two settings. Its single value
    // 1000 is heard on both the left and the right of the mix.
    QTest::newRow("one channel twice is heard on both sides")
        << channels({ { kA, 0 }, { kA, 0 } }) << QStringList { "open A 0" } << ok << QList<int> { 0, 0 }
        << QList<int> { 1000 } << 1000 << 1000;
    // Channels open in the requested order, so the first value, 1000, belongs to channel 1, which
    // is heard on the left.
    QTest::newRow("reversed") << channels({ { kA, 1 }, { kA, 0 } }) << QStringList { "open A 1,0" } << ok
                              << QList<int> { 1, 0 } << QList<int> { 1000, 2000 } << 1000 << 2000;
    // B opens as well but delivers nothing here; the mix of 64 frames comes from A's chunk.
    QTest::newRow("two devices") << channels({ { kA, 0 }, { kA, 1 }, { kB, 2 }, { kB, 3 } })
                                 << QStringList { "open A 0,1", "open B 2,3" } << ok << QList<int> { 0, 1 }
                                 << QList<int> { 1000, 2000 } << 1000 << 2000;
    // The failure of Broken does not stop the selection. Its result precedes the single overall
    // "ok", and A still opens and plays.
    QTest::newRow("one device fails, the other opens")
        << channels({ { kA, 0 }, { kA, 1 }, { kBroken, 0 }, { kBroken, 1 } })
        << QStringList { "open A 0,1", "failed Broken" }
        << QStringList { "fail|Broken|Broken is busy|Device unavailable [-9985]", "ok" } << QList<int> { 0, 1 }
        << QList<int> { 1000, 2000 } << 1000 << 2000;
    // An unknown name gets the scripted backend's generic texts and the overall "ok".
    QTest::newRow("unknown device fails alone")
        << channels({ { QStringLiteral("Nowhere"), 0 } }) << QStringList { "failed Nowhere" }
        << QStringList { "fail|Nowhere|The device could not be opened|scripted failure", "ok" } << QList<int>()
        << QList<int>() << 0 << 0;
}

void TestBroadcaster::inputSelection()
{
    QFETCH(DeviceChannelList, request);
    QFETCH(QStringList, expectedOpenings);
    QFETCH(QStringList, expectedResults);
    QFETCH(QList<int>, settingsOfA);
    QFETCH(QList<int>, chunkOfA);
    QFETCH(int, expectedLeft);
    QFETCH(int, expectedRight);

    // Log capture starts before the engine, so the duplicate warnings of the whole row are
    // counted.
    ODLogCapture log;
    startEngine();
    // Start-up events are dropped, so only this row's results are compared.
    m_harness->clearEvents();
    QHash<QString, QList<ChannelSetting>> settings;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setUseMemoryRecorder(true);
        engine->setInputChannels(request, 10);
        settings = engine->channelSettings();
        // A delivers only when the request opened it; otherwise the mix is not checked.
        if (!chunkOfA.isEmpty()) {
            QList<short> values;
            for (int value : chunkOfA)
                values.append(short(value));
            backend()->input(kA)->deliverConstant(values, 64);
        }
    });

    QCOMPARE(m_backendEvents, expectedOpenings);
    QStringList results;
    for (const ODEngineEvent& event : m_harness->events(QStringLiteral("setInputChannelResult")))
        results.append(describe(event));
    QCOMPARE(results, expectedResults);

    QList<int> channelsOfA;
    for (const ChannelSetting& setting : settings.value(kA)) {
        channelsOfA.append(setting.channel);
        QVERIFY(!setting.enabled); // newly opened channels are not monitored
    }
    QCOMPARE(channelsOfA, settingsOfA);
    // A failed device keeps its settings; the pull inputs' survive.
    for (const DeviceChannel& entry : request)
        QVERIFY(settings.contains(entry.deviceName));
    QVERIFY(settings.contains(QStringLiteral("Playlist")));
    // Memory is present because setUseMemoryRecorder(true) added the recorder as a pull input with
    // its own settings.
    QVERIFY(settings.contains(QStringLiteral("Memory")));

    if (!chunkOfA.isEmpty()) {
        const QVector<short> mix = recordedMix();
        QCOMPARE(mix.size(), 2 * 64);
        QCOMPARE(int(mix.at(0)), expectedLeft);
        QCOMPARE(int(mix.at(1)), expectedRight);
    }
    // Duplicates are the request's size minus its distinct entries: "one channel twice" gives 2 −
    // 1 = 1 warning. Every duplicated entry in these rows is channel 0, which the fixed message
    // text relies on.
    const int duplicates = request.size() - QSet<DeviceChannel>(request.begin(), request.end()).size();
    QCOMPARE(log.count(QStringLiteral("NOT adding channel 0 as it is ALREADY in the list")), duplicates);
}

void TestBroadcaster::inputsCloseFromTheLastIndex()
{
    startEngine();
    m_harness->onEngine([&] {
        m_harness->engine()->setInputChannels(channels({ { kA, 0 }, { kB, 0 }, { kC, 0 } }), 10);
    });
    // Each device is opened once, in the order of the request.
    QCOMPARE(m_backendEvents, (QStringList { "open A 0", "open B 0", "open C 0" }));

    m_backendEvents.clear();
    QHash<QString, QList<ChannelSetting>> settings;
    m_harness->onEngine([&] {
        m_harness->engine()->setInputChannels(channels({ { kA, 1 } }), 10);
        settings = m_harness->engine()->channelSettings();
    });
    // A new selection first closes every open device from the last to the first, A included
    // although it is requested again, and only then opens the new channels. The settings of B and
    // C go with them.
    QCOMPARE(m_backendEvents, (QStringList { "close C", "close B", "close A", "open A 1" }));
    QVERIFY(!settings.contains(kB));
    QVERIFY(!settings.contains(kC));

    // Ending the engine's thread closes what is open, from the last index
    // down, on that thread.
    m_harness->onEngine([&] {
        m_harness->engine()->setInputChannels(channels({ { kA, 0 }, { kB, 0 }, { kC, 0 } }), 10);
    });
    m_backendEvents.clear();
    // The list is cleared just before stopping, so it holds only the closings done on the way out.
    m_harness->stopThread();
    QCOMPARE(m_backendEvents, (QStringList { "close C", "close B", "close A" }));
}

void TestBroadcaster::channelStateSetsEveryMatchingEntry()
{
    ODLogCapture log;
    startEngine();
    QList<ChannelSetting> settingsOfA;
    QList<ChannelSetting> playlist;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        // Channel 0 is listed twice, giving three settings for A.
        engine->setInputChannels(channels({ { kA, 0 }, { kA, 0 }, { kA, 1 } }), 10);
        engine->toggleMonitorDevice(kA, { { "1", true } });
        // Both settings for channel 0 get 0.5. Channel 1's gain is set separately to 0.25.
        engine->setInputChannelState(DeviceChannel(kA, 0, 0.5f));
        engine->setInputChannelState(DeviceChannel(kA, 1, 0.25f));
        // Channel 7 was never opened and C is not open: each call only logs its message once and
        // changes no setting.
        engine->setInputChannelState(DeviceChannel(kA, 7, 0.5f));
        engine->setInputChannelState(DeviceChannel(kC, 0, 0.5f));
        // Only Playlist's second setting changes; the first keeps gain 1.
        engine->setInputChannelState(DeviceChannel(QStringLiteral("Playlist"), 1, 0.3f));
        settingsOfA = engine->channelSettings().value(kA);
        playlist = engine->channelSettings().value(QStringLiteral("Playlist"));
    });
    QCOMPARE(settingsOfA.size(), 3);
    QCOMPARE(settingsOfA.at(0).gain, 0.5f);
    QCOMPARE(settingsOfA.at(1).gain, 0.5f);
    QCOMPARE(settingsOfA.at(2).gain, 0.25f);
    // The gain leaves channel and monitoring alone.
    QCOMPARE(settingsOfA.at(2).channel, 1);
    QVERIFY(settingsOfA.at(2).enabled);
    // The first setting stays unmonitored, because opened channels start disabled and only channel
    // 1 was switched on.
    QVERIFY(!settingsOfA.at(0).enabled);
    QCOMPARE(playlist.at(0).gain, 1.0f);
    QCOMPARE(playlist.at(1).gain, 0.3f);
    QCOMPARE(log.count(QStringLiteral("OndeloBroadcaster::setInputChannelState addressing a channel which isn't "
                                      "active!  device = A, channel = 7")),
        1);
    QCOMPARE(log.count(QStringLiteral("OndeloBroadcaster::setInputChannelState called for a device that isn't "
                                      "open!  device = C")),
        1);
}

void TestBroadcaster::monitorMixHoldsOnlyEnabledChannels_data()
{
    // Keys are matched as the device's own channel numbers written as text. Any other key, and any
    // missing key, leaves that channel off.
    QTest::addColumn<QVariantMap>("monitoring");
    QTest::addColumn<int>("expectedLeft");
    QTest::addColumn<int>("expectedRight");

    // Keys are the device's channel numbers; the opened channels are 2 and 3.
    QTest::newRow("left only") << QVariantMap { { "2", true } } << 1000 << 0;
    QTest::newRow("both") << QVariantMap { { "2", true }, { "3", true } } << 1000 << 2000;
    QTest::newRow("none (missing keys are off)") << QVariantMap() << 0 << 0;
    QTest::newRow("right only, left explicitly off") << QVariantMap { { "2", false }, { "3", true } } << 0 << 2000;
    // "0" and "1" are not channels that were opened, since A's opened channels here are 2 and 3,
    // so nothing is heard.
    QTest::newRow("positions in the mix are not channel numbers") << QVariantMap { { "0", true }, { "1", true } }
                                                                  << 0 << 0;
    QTest::newRow("side names are not channel numbers") << QVariantMap { { "left", true }, { "right", true } } << 0
                                                        << 0;
}

void TestBroadcaster::monitorMixHoldsOnlyEnabledChannels()
{
    QFETCH(QVariantMap, monitoring);
    QFETCH(int, expectedLeft);
    QFETCH(int, expectedRight);

    startEngine();
    QList<ChannelSetting> settingsOfA;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setMonitoringDevice(kOut, 0, 1);
        engine->setUseMemoryRecorder(true);
        engine->setOutputVolume(0.5f); // the monitor mix never gets the volume
        engine->setInputChannels(channels({ { kA, 2 }, { kA, 3 } }), 10);
        engine->toggleMonitorDevice(kA, monitoring);
        settingsOfA = engine->channelSettings().value(kA);
        // The device's channels 2 and 3 are the opened ones.
        backend()->input(kA)->deliverConstant({ 1000, 2000 }, 300);
    });
    QCOMPARE(settingsOfA.size(), 2);
    // Settings keep the device's channel number, 2, rather than the position in the mix.
    QCOMPARE(settingsOfA.at(0).channel, 2);

    const QVector<short> monitor = monitored();
    const QVector<short> mix = recordedMix();
    QCOMPARE(monitor.size(), 2 * 300);
    QCOMPARE(mix.size(), 2 * 300);
    for (int f = 0; f < 300; ++f) {
        QCOMPARE(int(monitor.at(2 * f)), expectedLeft);
        QCOMPARE(int(monitor.at(2 * f + 1)), expectedRight);
        // The broadcast mix halves both sides (1000 → 500, 2000 → 1000) whatever the monitoring
        // flags are.
        QCOMPARE(int(mix.at(2 * f)), 500);
        QCOMPARE(int(mix.at(2 * f + 1)), 1000);
    }
}

void TestBroadcaster::monitoringOutputLifecycle()
{
    startEngine();

    // Through the device that is also an open input: that input's buffer size.
    m_harness->onEngine([&] {
        m_harness->engine()->setInputChannels(channels({ { kA, 0 }, { kA, 1 } }), 10);
        m_backendEvents.clear();
        m_harness->engine()->setMonitoringDevice(kA, 0, 1);
    });
    // The last field is 441 for a device that is also an open input, and 0 for any other device,
    // as the next step shows.
    QCOMPARE(m_backendEvents, QStringList { "output A 0 1 441" });
    QList<ODEngineEvent> results = m_harness->events(QStringLiteral("setMonitoringResult"));
    QCOMPARE(results.size(), 1);
    QCOMPARE(describe(results.last()), QStringLiteral("ok"));
    // Argument 1 of the result names the device that was asked for.
    QCOMPARE(results.last().arguments.at(1).toString(), kA);

    // Any other device gets 0; the previous output closes first.
    m_backendEvents.clear();
    m_harness->onEngine([&] { m_harness->engine()->setMonitoringDevice(kOut, 1, 0); });
    // The old output is closed before the new one opens, and the channel pair is passed in the
    // order given (1 0).
    QCOMPARE(m_backendEvents, (QStringList { "close output A", "output Out 1 0 0" }));

    // A failed request leaves no output and is reported once with the texts;
    // the last device that opened is remembered and reopened by the next
    // input change, which also resets it with the chain.
    m_backendEvents.clear();
    bool hasOutput = true;
    m_harness->onEngine([&] {
        m_harness->engine()->setMonitoringDevice(kBroken, 0, 1);
        // Read back on the engine thread right after the failed request.
        hasOutput = m_harness->engine()->monitoringOutput() != nullptr;
    });
    QVERIFY(!hasOutput);
    results = m_harness->events(QStringLiteral("setMonitoringResult"));
    QCOMPARE(describe(results.last()), QStringLiteral("fail|Broken|Broken is busy|Device unavailable [-9985]"));
    QCOMPARE(results.last().arguments.at(1).toString(), kBroken);

    m_backendEvents.clear();
    int resets = -1;
    m_harness->onEngine([&] {
        // The new selection reopens Out, the last device that opened successfully, with its
        // channel pair. Out is not an open input, so the last field is 0. The reset counter of the
        // reopened output reads 1.
        m_harness->engine()->setInputChannels(channels({ { kB, 0 } }), 20);
        resets = backend()->output()->resets();
    });
    QCOMPARE(m_backendEvents, (QStringList { "close A", "open B 0", "output Out 1 0 0" }));
    QCOMPARE(resets, 1);
    // results was taken before the input change, so the reopening adds exactly one
    // setMonitoringResult.
    QCOMPARE(results.size() + 1, m_harness->events(QStringLiteral("setMonitoringResult")).size());

    // An empty name closes the output, forgets it and reports nothing.
    const int reported = m_harness->events(QStringLiteral("setMonitoringResult")).size();
    m_backendEvents.clear();
    QString remembered = QStringLiteral("x");
    m_harness->onEngine([&] {
        m_harness->engine()->setMonitoringDevice(QString(), 0, 0);
        remembered = m_harness->engine()->monitoringDeviceName();
    });
    // Only the output is closed; no result event follows.
    QCOMPARE(m_backendEvents, QStringList { "close output Out" });
    QVERIFY(remembered.isEmpty());
    QCOMPARE(m_harness->events(QStringLiteral("setMonitoringResult")).size(), reported);

    // After a reload nothing is open and nothing is remembered, so the next
    // input change opens no output.
    m_harness->onEngine([&] { m_harness->engine()->setMonitoringDevice(kOut, 0, 1); });
    m_backendEvents.clear();
    m_harness->onEngine([&] {
        m_harness->engine()->reloadAudioDevices();
        m_harness->engine()->setInputChannels(channels({ { kA, 0 } }), 10);
    });
    // The reload closes input B and output Out before the backend reloads. A then opens with no
    // output, because nothing is remembered any more.
    QCOMPARE(m_backendEvents, (QStringList { "close B", "close output Out", "reload", "open A 0" }));
}

void TestBroadcaster::monitoringAtAnotherRateIsConverted()
{
    startEngine();
    // No input: the silence feed plays the playlist's tone, converted.
    const int ticks = 20;
    // 20 ticks × 4410 frames of a 1000 Hz sine at 44100 Hz, amplitude 8000, with the same value on
    // both sides. That is 88200 frames, two seconds of audio.
    QVector<short> tone;
    for (int f = 0; f < ticks * 4410; ++f) {
        const short value = short(std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * f / 44100.0)));
        tone << value << value;
    }
    int outputRate = 0;
    QVector<short> played;
    m_harness->onEngine([&] {
        m_harness->engine()->setMonitoringDevice(kOut48, 0, 1);
        m_harness->playlist()->queue(tone);
        // The feed is called directly without moving the clock. Each call still feeds one tick, as
        // the late-tick test shows for zero elapsed time.
        for (int i = 0; i < ticks; ++i)
            m_harness->engine()->outputPlaylistOrSilenceIfNeeded();
        outputRate = backend()->output()->getSampleRate();
        played = backend()->output()->played();
    });
    QCOMPARE(outputRate, 48000);
    const int frames = played.size() / 2;
    // About 4800 frames a tick; the filter holds a little back at first.
    QVERIFY2(frames > ticks * 4800 - 200 && frames <= ticks * 4800 + 10, qPrintable(QString::number(frames)));
    // Still a 1000 Hz tone at the new rate: count rising zero crossings over
    // the middle second.
    int crossings = 0;
    // From frame 4800, past the first tick, across 48000 frames, which is one second at 48 kHz.
    // Each frame's left sample is compared with the next frame's left sample two shorts on; a 1000
    // Hz tone gives 1000 rising crossings, ± 3.
    for (int f = 4800; f < 4800 + 48000 && f + 1 < frames; ++f)
        crossings += played.at(2 * f) < 0 && played.at(2 * f + 2) >= 0;
    QVERIFY2(std::abs(crossings - 1000) <= 3, qPrintable(QString::number(crossings)));
}

// 4410 frames is one 100 ms tick at 44100 Hz. While an input has delivered within the last 999 ms,
// the feed adds nothing.
void TestBroadcaster::silenceFeed_data()
{
    QTest::addColumn<bool>("inputOpen");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<int>("millisecondsSince");
    QTest::addColumn<int>("expectedFrames");

    // With no input open, or with an input that has delivered nothing yet, one tick is fed
    // regardless of the clock.
    QTest::newRow("no input open") << false << false << 0 << 4410;
    QTest::newRow("input open, nothing delivered yet") << true << false << 0 << 4410;
    QTest::newRow("delivered just now") << true << true << 0 << 0;
    QTest::newRow("delivered 999 ms ago") << true << true << 999 << 0;
    // Taking over from device audio, the feed starts where it ended: the
    // second it held back is fed too (and, as for late ticks, at most a
    // second of stall besides).
    QTest::newRow("delivered 1000 ms ago") << true << true << 1000 << 10 * 4410;
    // 1350 ms gives 13 whole ticks, 13 × 4410 = 57330 frames. The remaining 50 ms are not fed by
    // this call.
    QTest::newRow("delivered 1350 ms ago") << true << true << 1350 << 13 * 4410;
    // However long ago, at most 20 ticks: the held-back second plus at most a second of stall.
    QTest::newRow("delivered long ago") << true << true << 60000 << 20 * 4410;
}

void TestBroadcaster::silenceFeed()
{
    QFETCH(bool, inputOpen);
    QFETCH(bool, delivered);
    QFETCH(int, millisecondsSince);
    QFETCH(int, expectedFrames);

    startEngine();
    int fed = -1;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setMonitoringDevice(kOut, 0, 1);
        if (inputOpen)
            engine->setInputChannels(channels({ { kA, 0 }, { kA, 1 } }), 10);
        if (delivered)
            backend()->input(kA)->deliverConstant({ 0, 0 }, 64);
        // advance moves the injected clock forward by the row's milliseconds. It is the only time
        // that passes between the delivery and the feed.
        m_harness->advance(millisecondsSince);
        const int before = backend()->output()->playedFrames();
        engine->outputPlaylistOrSilenceIfNeeded();
        fed = backend()->output()->playedFrames() - before;
    });
    QCOMPARE(fed, expectedFrames);
}

void TestBroadcaster::silenceFeedMakesUpForLateTicks_data()
{
    QTest::addColumn<int>("late");
    QTest::addColumn<int>("expectedFrames");

    // One tick is fed even with no time elapsed since the previous call.
    QTest::newRow("no time passed") << 0 << 4410;
    QTest::newRow("on time") << 100 << 4410;
    // 350 ms gives 3 whole ticks. The 50 ms beyond them is not fed here, and the next on-time tick
    // still feeds exactly one.
    QTest::newRow("two ticks missed") << 350 << 3 * 4410;
    QTest::newRow("a second missed") << 1000 << 10 * 4410;
    // A five-second stall is made up only to one second, 10 × 4410 frames.
    QTest::newRow("a stall of five seconds") << 5000 << 10 * 4410;
}

// A busy machine keeps the engine thread from its timer now and then, and
// the timer drops the ticks it missed: the feed goes by the clock, so a
// broadcast it carries keeps up with real time (up to a second at once).
void TestBroadcaster::silenceFeedMakesUpForLateTicks()
{
    QFETCH(int, late);
    QFETCH(int, expectedFrames);

    startEngine();
    int fed = -1;
    int next = -1;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setMonitoringDevice(kOut, 0, 1);
        // The first call sets the point that the next call measures elapsed time from.
        engine->outputPlaylistOrSilenceIfNeeded();
        m_harness->advance(late);
        int before = backend()->output()->playedFrames();
        engine->outputPlaylistOrSilenceIfNeeded();
        fed = backend()->output()->playedFrames() - before;
        // The next tick, on time, feeds its own frames: nothing twice.
        m_harness->advance(100);
        before = backend()->output()->playedFrames();
        engine->outputPlaylistOrSilenceIfNeeded();
        next = backend()->output()->playedFrames() - before;
    });
    QCOMPARE(fed, expectedFrames);
    // After the make-up, the tick that follows 100 ms later feeds one tick's worth, so no frames
    // are fed twice.
    QCOMPARE(next, 4410);
}

// A device that fails while open (unplugged) is closed on the engine's next
// tick and reported as a failed input, which the window shows; the silence
// feed stands in for it from its last audio on, and a device still open is
// no longer held back by it.
void TestBroadcaster::lostInputIsClosedReportedAndFilledWithSilence()
{
    startEngine();
    const int failuresBefore = m_harness->events(QStringLiteral("setInputChannelResult")).size();
    int afterBoth = -1;
    int heldBack = -1;
    int afterLoss = -1;
    int silence = -1;
    QStringList openAfterLoss;
    bool settingsKept = true;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setMonitoringDevice(kOut, 0, 1);
        // Both devices are open, so the mix needs audio from each before it plays.
        engine->setInputChannels(channels({ { kA, 0 }, { kA, 1 }, { kB, 0 }, { kB, 1 } }), 10);
        ScriptedOutput* output = backend()->output();
        backend()->input(kA)->deliverConstant({ 100, 100 }, 441);
        backend()->input(kB)->deliverConstant({ 100, 100 }, 441);
        // After one chunk from each device, 441 frames have played: one chunk's worth, not two.
        afterBoth = output->playedFrames();
        // B runs ahead (it joined after A's first frames were collected);
        // A, silent now, holds B's frames back.
        backend()->input(kB)->deliverConstant({ 100, 100 }, 441);
        heldBack = output->playedFrames() - afterBoth;

        m_harness->advance(50);
        // After 50 ms A stops. Calling closeLostInputs twice checks that the loss produces a
        // single result.
        backend()->input(kA)->lose();
        engine->closeLostInputs();
        engine->closeLostInputs(); // reported once
        for (IAudioInput* input : engine->openInputs())
            openAfterLoss << input->getDeviceName();
        // The lost device's settings are removed along with it.
        settingsKept = engine->channelSettings().contains(kA);

        backend()->input(kB)->deliverConstant({ 100, 100 }, 441);
        // 3 × 441: B's first chunk, the one A held back, and this one all come out once A is gone.
        afterLoss = output->playedFrames() - afterBoth;

        // B goes too: the feed starts from B's last audio, 300 ms ago.
        m_harness->advance(300);
        backend()->input(kB)->lose();
        engine->closeLostInputs();
        const int before = output->playedFrames();
        // B's last audio was 300 ms ago, so the feed fills 3 ticks, 3 × 4410 frames.
        engine->outputPlaylistOrSilenceIfNeeded();
        silence = output->playedFrames() - before;
    });
    QCOMPARE(afterBoth, 441);
    QCOMPARE(heldBack, 0);
    QCOMPARE(openAfterLoss, QStringList { kB });
    QVERIFY(!settingsKept);
    // Every frame B delivered comes out.
    QCOMPARE(afterLoss, 3 * 441);
    QCOMPARE(silence, 3 * 4410);

    const QList<ODEngineEvent> results = m_harness->events(QStringLiteral("setInputChannelResult"));
    QCOMPARE(results.size(), failuresBefore + 3); // the selection's success, then one per lost device
    QCOMPARE(describe(results.at(failuresBefore + 1)),
        QStringLiteral("fail|A|Lost the input device|A stopped delivering audio - it may have been removed from the system"));
    QCOMPARE(describe(results.at(failuresBefore + 2)),
        QStringLiteral("fail|B|Lost the input device|B stopped delivering audio - it may have been removed from the system"));
    // The filter keeps only input closings, so a "close output" entry cannot affect the
    // comparison.
    QCOMPARE(m_backendEvents.filter(QRegularExpression(QStringLiteral("^close [AB]$"))),
        (QStringList { QStringLiteral("close A"), QStringLiteral("close B") }));
}

void TestBroadcaster::silenceFeedCarriesThePlaylist()
{
    startEngine();
    // Over real time, with no input: 4410 frames every 100 ms reach the
    // monitoring output and the memory recorder, the playlist mixed in.
    m_harness->onEngine([&] {
        m_harness->engine()->setMonitoringDevice(kOut, 0, 1);
        m_harness->engine()->setUseMemoryRecorder(true);
        // Three ticks' worth of a constant playlist, 700 on the left and −700 on the right.
        m_harness->playlist()->queueConstant(700, -700, 4410 * 3);
    });
    // Here the engine's own timer drives the feed in real time. The test waits, for up to 10
    // seconds, until at least five ticks have played.
    QTRY_VERIFY_WITH_TIMEOUT(monitored().size() >= 2 * 4410 * 5, 10000);
    const QVector<short> played = monitored();
    // The output grows only in whole ticks of 4410 frames.
    QCOMPARE(played.size() % (2 * 4410), 0);
    // The first three ticks carry the playlist unchanged, since volume, gain and monitoring are
    // all at their start values. Every later frame is silence.
    for (int f = 0; f < 4410 * 3; ++f) {
        QCOMPARE(int(played.at(2 * f)), 700);
        QCOMPARE(int(played.at(2 * f + 1)), -700);
    }
    for (int i = 2 * 4410 * 3; i < played.size(); ++i)
        QCOMPARE(int(played.at(i)), 0);
    // The recorder holds the same frames as the monitor for the playlist's part.
    QCOMPARE(recordedMix().mid(0, 2 * 4410 * 3), played.mid(0, 2 * 4410 * 3));
    // The meters went on too: the output peak of the playlist's left side.
    bool sawPlaylistPeak = false;
    // Looks for one report where the output meter's left side and the (Playlist, 0) meter both
    // read 700.
    for (const ODEngineEvent& report : m_harness->events(QStringLiteral("peaksUpdated")))
        sawPlaylistPeak = sawPlaylistPeak
            || (report.arguments.at(0).toInt() == 700
                && report.peaks.value(DeviceChannel(QStringLiteral("Playlist"), 0, 1.0f)) == 700);
    QVERIFY(sawPlaylistPeak);
}

void TestBroadcaster::oversizedAndUnexpectedChunks()
{
    ODLogCapture log;
    startEngine();
    int played = -1;
    int afterStranger = -1;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setMonitoringDevice(kOut, 0, 1);
        engine->setInputChannels(channels({ { kA, 0 }, { kA, 1 } }), 10);
        engine->toggleMonitorDevice(kA, { { "0", true }, { "1", true } });
        const int before = backend()->output()->playedFrames();
        // A single chunk of 600000 frames. The output receives exactly kMaxFrames of it, and one
        // truncation message is logged.
        backend()->input(kA)->deliverConstant({ 1, 2 }, 600000);
        played = backend()->output()->playedFrames() - before;

        // A 100-frame stereo buffer at 44100 Hz under a name that no open input has. Nothing more
        // is played and one message is logged.
        const QVector<short> data(2 * 100, 1000);
        ODAudioBuffer stranger(data.constData(), 100, 44100, 2);
        engine->handleAudioInput(stranger, QStringLiteral("Stranger"));
        afterStranger = backend()->output()->playedFrames() - before;
    });
    QCOMPARE(played, int(OndeloBroadcaster::kMaxFrames));
    QCOMPARE(afterStranger, played);
    QCOMPARE(log.count(QStringLiteral(
                 "OndeloBroadcaster::handleAudioInput called with too many inputframes!  truncating buffer...")),
        1);
    QCOMPARE(log.count(QStringLiteral("OndeloBroadcaster::handleAudioInput called with unexpected devicename: Stranger")),
        1);
}

void TestBroadcaster::memoryRecorderRecordsAndPlaysBack()
{
    startEngine();
    // A ramp that never repeats within the recording, so every frame is
    // recognisable; it is recorded from the broadcast mix of device A.
    const int total = 260000;
    // Frame f's left value is (7f mod 30011) − 15005 and its right value is (7f + 3 mod 30011) −
    // 15005, so every value fits in a short. For example, frame 0 gives −15005 and −15002.
    auto sampleAt = [](int frame, int side) { return short((frame * 7 + side * 3) % 30011 - 15005); };

    bool recordingFull = false;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setMonitoringDevice(kOut, 0, 1);
        engine->setInputChannels(channels({ { kA, 0 }, { kA, 1 } }), 10);
        engine->setUseMemoryRecorder(true);
        // Chunks of 512 frames until the recorder reports full. The chunk that fills it may carry
        // more frames than fit.
        for (int start = 0; start < total; start += 512) {
            QVector<short> chunk;
            for (int f = start; f < start + 512; ++f)
                chunk << sampleAt(f, 0) << sampleAt(f, 1);
            backend()->input(kA)->deliver(chunk);
            // The device stops mid-recording once the recording is full.
            if (engine->memoryRecorder()->isFull())
                break;
        }
        recordingFull = engine->memoryRecorder()->isFull();
    });
    QVERIFY(recordingFull);
    const QVector<short> recording = recordedMix();
    // The recording holds exactly kCapacityFrames frames. Any surplus from the last chunk is not
    // kept.
    QCOMPARE(recording.size(), 2 * InMemoryAudioRecorder::kCapacityFrames);
    // Checks every 997th frame against the ramp, so any shift or reordering would show.
    for (int f = 0; f < InMemoryAudioRecorder::kCapacityFrames; f += 997) {
        QCOMPARE(recording.at(2 * f), sampleAt(f, 0));
        QCOMPARE(recording.at(2 * f + 1), sampleAt(f, 1));
    }

    // With the device closed, the silence feed pulls "Memory": the recording
    // reaches the monitoring output whole, in order, then silence.
    DeviceChannelPeakMap lastPeaks;
    int playedFrames = 0;
    QVector<short> playback;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        // The empty selection closes A, which leaves the silence feed to drive the output.
        // setPlaybackMemoryRecorder starts playback from the beginning of the recording.
        engine->setInputChannels(DeviceChannelList(), 10);
        engine->setPlaybackMemoryRecorder();
        const int before = backend()->output()->playedFrames();
        // 58 ticks = 255780 frames. The whole-length comparison below needs this to be at least
        // the recording's length.
        for (int tick = 0; tick < 58; ++tick)
            engine->outputPlaylistOrSilenceIfNeeded();
        const QVector<short>& all = backend()->output()->played();
        // Takes only the frames played after `before`, dropping the earlier device audio.
        playback = all.mid(2 * before);
        playedFrames = backend()->output()->playedFrames() - before;
    });
    QCOMPARE(playedFrames, 58 * 4410);
    QCOMPARE(playback.mid(0, recording.size()), recording);
    for (int i = recording.size(); i < playback.size(); ++i)
        QCOMPARE(int(playback.at(i)), 0);

    // The meters show the recorder as ("Memory", 0) and ("Memory", 1) while it plays.
    const ODEngineEvent report = m_harness->reportAfter([&] {
        m_harness->engine()->setPlaybackMemoryRecorder();
        m_harness->engine()->outputPlaylistOrSilenceIfNeeded();
    });
    QVERIFY(report.peaks.contains(DeviceChannel(QStringLiteral("Memory"), 0, 1.0f)));
    QVERIFY(report.peaks.contains(DeviceChannel(QStringLiteral("Memory"), 1, 1.0f)));
    QVERIFY(report.peaks.value(DeviceChannel(QStringLiteral("Memory"), 0, 1.0f)) > 0);
}

void TestBroadcaster::memoryRecorderSwitch()
{
    startEngine();
    bool flag = true;
    bool exists = true;
    QHash<QString, QList<ChannelSetting>> settings;
    int pullInputs = 0;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        // Switching off what does not exist only clears the flag.
        engine->setUseMemoryRecorder(false);
        flag = engine->usesMemoryRecorder();
        exists = engine->memoryRecorder() != nullptr;
        // Switching on creates the recorder, adds it as a second pull input and gives it two
        // enabled settings at gain 1.
        engine->setUseMemoryRecorder(true);
        settings = engine->channelSettings();
        pullInputs = engine->pullInputs().size();
    });
    QVERIFY(!flag);
    QVERIFY(!exists);
    QCOMPARE(pullInputs, 2);
    const QList<ChannelSetting> memory = settings.value(QStringLiteral("Memory"));
    QCOMPARE(memory.size(), 2);
    QCOMPARE(memory.at(0).gain, 1.0f);
    QVERIFY(memory.at(0).enabled && memory.at(1).enabled);

    // A second "on" empties the recording but keeps the position: after a
    // complete playback the new recording stays silent until rewound.
    int recordedAfterSecondOn = -1;
    unsigned long deliveredBeforeRewind = 99;
    unsigned long deliveredAfterRewind = 0;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        InMemoryAudioRecorder* recorder = engine->memoryRecorder();
        const QVector<short> block(2 * InMemoryAudioRecorder::kCapacityFrames, 5);
        // One full block is recorded, then read back whole, which leaves the read position at the
        // end.
        recorder->record(block.constData(), InMemoryAudioRecorder::kCapacityFrames);
        QVector<short> out(2 * InMemoryAudioRecorder::kCapacityFrames);
        unsigned long all = InMemoryAudioRecorder::kCapacityFrames;
        recorder->getData(out.data(), all);
        // The second "on" empties the recording (0 frames), but the read position stays at the
        // end.
        engine->setUseMemoryRecorder(true);
        recordedAfterSecondOn = recorder->recordedFrames();
        recorder->record(block.constData(), InMemoryAudioRecorder::kCapacityFrames);
        // The count is passed in and read back as the number of frames delivered: 99 are requested
        // and 0 come back, because the position is still at the end.
        recorder->getData(out.data(), deliveredBeforeRewind);
        // Rewinding moves the position to the start, so the next request for 4410 frames gets all
        // 4410.
        engine->setPlaybackMemoryRecorder();
        deliveredAfterRewind = 4410;
        recorder->getData(out.data(), deliveredAfterRewind);
    });
    QCOMPARE(recordedAfterSecondOn, 0);
    QCOMPARE(deliveredBeforeRewind, 0ul);
    QCOMPARE(deliveredAfterRewind, 4410ul);

    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        // Switching off removes the recorder, its Memory settings and its pull input, leaving the
        // playlist as the only pull input.
        engine->setUseMemoryRecorder(false);
        flag = engine->usesMemoryRecorder();
        exists = engine->memoryRecorder() != nullptr;
        settings = engine->channelSettings();
        pullInputs = engine->pullInputs().size();
    });
    QVERIFY(!flag);
    QVERIFY(!exists);
    QVERIFY(!settings.contains(QStringLiteral("Memory")));
    QCOMPARE(pullInputs, 1);
}

int main(int argc, char** argv)
{
    ODTestEnvironment environment;
    // The test exits with 2 before any Qt object exists if the environment cannot be prepared.
    // Otherwise it is applied before the application object is constructed.
    if (!environment.isValid())
        return 2;
    environment.applyToThisProcess();
    QCoreApplication application(argc, argv);
    // Registered before qExec, so the type is known to the meta-type system when the
    // inputSelection rows are built.
    qRegisterMetaType<DeviceChannelList>();
    TestBroadcaster test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_broadcaster.moc"
