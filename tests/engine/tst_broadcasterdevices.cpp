// The broadcaster with its own device backend (PortAudio) over the test audio
// interfaces, paced in real time: meters of a 48000 Hz device, the silence
// feed reaching a monitoring output, a monitoring output at another rate, and
// the monitor mix against the broadcast mix. What the playback devices wrote
// is judged by frequency (zero crossings, and the amplitude at a frequency).

#include "odengineharness.h"

#include "common/odmediatools.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "engine/inmemoryaudiorecorder.h"

#include <QDeadlineTimer>
#include <QtTest>

#include <cmath>
#include <complex>
#include <memory>

namespace {

const QString kMic48 = QStringLiteral("Mic48");
const QString kMic48x4 = QStringLiteral("Mic48x4");
const QString kSpk44 = QStringLiteral("Spk44");
const QString kSpk48x4 = QStringLiteral("Spk48x4");

ODTestAudioDevices* s_devices = nullptr;

// Stereo 44100 Hz, a tone of its own on each side, at half scale; a sine on
// the left and a cosine on the right, so that no frame is silent on both.
QVector<short> stereoTone(double leftHz, double rightHz, int frames)
{
    QVector<short> tone;
    tone.reserve(2 * frames);
    for (int f = 0; f < frames; ++f) {
        tone << short(std::lround(16000.0 * std::sin(2.0 * M_PI * leftHz * f / 44100.0)))
             << short(std::lround(16000.0 * std::cos(2.0 * M_PI * rightHz * f / 44100.0)));
    }
    return tone;
}

bool silentFrame(const std::vector<short>& samples, int channels, size_t frame)
{
    for (int c = 0; c < channels; ++c)
        if (samples[frame * channels + c] != 0)
            return false;
    return true;
}

// True when `played` is `source` with nothing lost, reordered or changed, and
// at most silent frames put in between (what an output plays when it runs dry).
bool playedWhole(const QVector<short>& source, const std::vector<short>& played)
{
    int i = 0;
    for (size_t f = 0; 2 * f + 1 < played.size() && i < source.size(); ++f) {
        if (played[2 * f] == source[i] && played[2 * f + 1] == source[i + 1])
            i += 2;
        else if (!silentFrame(played, 2, f))
            return false;
    }
    return i == source.size();
}

// The frames in which some channel is not silent, in order: what was played,
// without the silence an output adds when it has nothing.
std::vector<short> audibleFrames(const std::vector<short>& samples, int channels)
{
    std::vector<short> audible;
    for (size_t f = 0; (f + 1) * channels <= samples.size(); ++f)
        if (!silentFrame(samples, channels, f))
            audible.insert(audible.end(), samples.begin() + f * channels, samples.begin() + (f + 1) * channels);
    return audible;
}

// Amplitude of the component at `hz` in one channel: the median over the
// 100 ms windows (a whole number of cycles of every test tone) that hold no
// gap of silence. -1 with fewer than five such windows.
double amplitudeAt(const std::vector<short>& samples, int channels, int channel, int rate, double hz)
{
    const size_t frames = samples.size() / channels;
    const size_t window = size_t(rate / 10);
    QList<double> amplitudes;
    for (size_t start = 0; start + window <= frames; start += window) {
        int silentRun = 0;
        bool gap = false;
        std::complex<double> sum;
        for (size_t f = 0; f < window; ++f) {
            silentRun = silentFrame(samples, channels, start + f) ? silentRun + 1 : 0;
            gap = gap || silentRun >= 4;
            const double phase = 2.0 * M_PI * hz * double(f) / rate;
            sum += double(samples[(start + f) * channels + channel]) * std::polar(1.0, -phase);
        }
        if (!gap)
            amplitudes.append(2.0 * std::abs(sum) / double(window));
    }
    if (amplitudes.size() < 5)
        return -1;
    std::sort(amplitudes.begin(), amplitudes.end());
    return amplitudes.at(amplitudes.size() / 2);
}

} // namespace

class TestBroadcasterDevices : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void peaksOfThe48000HzDeviceTenTimesASecond();
    void silenceFeedReachesTheMonitoringOutput();
    void monitoringOutputAtAnotherRateGetsConvertedAudio();
    void monitorMixHoldsOnlyTheEnabledChannels();

private:
    // The engine with the program's own backend and the real clock.
    void startEngine();
    // Waits until the playlist has handed out everything queued, and then
    // long enough for the output to play it.
    void waitForPlaylistToPlay(const QString& device, int channels, int frames);
    std::vector<short> outfile(const QString& device) const
    {
        return odSamples(odReadFile(s_devices->outfilePath(device)));
    }

    std::unique_ptr<ODEngineHarness> m_harness;
};

void TestBroadcasterDevices::cleanup()
{
    m_harness.reset();
}

void TestBroadcasterDevices::startEngine()
{
    // The playback devices append to their files: each test starts afresh.
    QFile::remove(s_devices->outfilePath(kSpk44));
    QFile::remove(s_devices->outfilePath(kSpk48x4));
    m_harness = std::make_unique<ODEngineHarness>(ODAudioBackendFactory(), false);
    QVERIFY(m_harness->start());
    const QList<ODEngineEvent> initialised = m_harness->events(QStringLiteral("notifyAudioInitialized"));
    QCOMPARE(initialised.size(), 1);
    QVERIFY(initialised.first().arguments.at(0).toBool());
    const QStringList inputs
        = m_harness->events(QStringLiteral("notifyAvailableDevices")).first().arguments.at(0).toStringList();
    QVERIFY2(inputs.contains(kMic48) && inputs.contains(kMic48x4), qPrintable(inputs.join(QLatin1Char(','))));
}

// Until the playlist is pulled and the device has played `frames` of
// it: the tail takes the output's latency to get there, longer on a busy
// machine, and closing the device earlier would cut it off.
void TestBroadcasterDevices::waitForPlaylistToPlay(const QString& device, int channels, int frames)
{
    QDeadlineTimer deadline(20000);
    int left = -1;
    do {
        QTest::qWait(100);
        m_harness->onEngine([&] { left = m_harness->playlist()->queuedFrames(); });
    } while (left > 0 && !deadline.hasExpired());
    QCOMPARE(left, 0);
    while (int(audibleFrames(outfile(device), channels).size()) / channels < frames && !deadline.hasExpired())
        QTest::qWait(100);
}

void TestBroadcasterDevices::peaksOfThe48000HzDeviceTenTimesASecond()
{
    startEngine();
    int reportsBefore = 0;
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setMonitoringDevice(kSpk44, 0, 1);
        engine->setInputChannels(
            DeviceChannelList { DeviceChannel(kMic48, 0, 1.0f), DeviceChannel(kMic48, 1, 1.0f) }, 20);
        engine->toggleMonitorDevice(kMic48, { { "0", true }, { "1", true } });
        reportsBefore = m_harness->events(QStringLiteral("peaksUpdated")).size();
    });
    const QList<ODEngineEvent> results = m_harness->events(QStringLiteral("setInputChannelResult"));
    QCOMPARE(results.size(), 1);
    QVERIFY(results.first().arguments.at(0).toBool());

    QTest::qWait(3000);
    m_harness->onEngine([&] { m_harness->engine()->setMonitoringDevice(QString(), 0, 0); });

    const QList<ODEngineEvent> reports = m_harness->events(QStringLiteral("peaksUpdated")).mid(reportsBefore);
    int withAudio = 0;
    for (const ODEngineEvent& report : reports) {
        const int left = report.peaks.value(DeviceChannel(kMic48, 0, 1.0f));
        const int right = report.peaks.value(DeviceChannel(kMic48, 1, 1.0f));
        if (left == 0 && right == 0)
            continue;
        ++withAudio;
        // The tones are at -6 dB; the output carries them unchanged (volume 1).
        QVERIFY2(left > 15000 && left < 16800, qPrintable(QString::number(left)));
        QVERIFY2(right > 15000 && right < 16800, qPrintable(QString::number(right)));
        QVERIFY(report.arguments.at(0).toInt() > 14000);
        QVERIFY(report.arguments.at(1).toInt() > 14000);
    }
    // Reports come only from the 100 ms timer: never more than ten a second,
    // and about that many while the device delivers (slack for a busy machine).
    QVERIFY2(reports.size() <= 31, qPrintable(QString::number(reports.size())));
    QVERIFY2(withAudio >= 15, qPrintable(QString::number(withAudio)));

    // The broadcast chain resampled the device to 44100 Hz: the monitoring
    // output (at 44100) plays the device's tones at their pitch.
    const std::vector<short> played = audibleFrames(outfile(kSpk44), 2);
    QVERIFY2(played.size() > 2 * 44100, qPrintable(QString::number(played.size())));
    QVERIFY(std::abs(odZeroCrossingHz(played, 2, 0, 44100) - 500) < 5);
    QVERIFY(std::abs(odZeroCrossingHz(played, 2, 1, 44100) - 1100) < 5);
}

void TestBroadcasterDevices::silenceFeedReachesTheMonitoringOutput()
{
    startEngine();
    const int frames = 2 * 44100;
    int requestsBefore = 0;
    const QVector<short> tone = stereoTone(600, 1300, frames);
    m_harness->onEngine([&] {
        m_harness->engine()->setMonitoringDevice(kSpk44, 0, 1);
        m_harness->playlist()->queue(tone);
        requestsBefore = m_harness->playlist()->requests().size();
    });
    waitForPlaylistToPlay(kSpk44, 2, frames);
    QList<unsigned long> requests;
    m_harness->onEngine([&] {
        requests = m_harness->playlist()->requests().mid(requestsBefore);
        m_harness->engine()->setMonitoringDevice(QString(), 0, 0);
    });

    // With no input open, every 100 ms tick pulls 4410 frames.
    QVERIFY(requests.size() >= frames / 4410);
    for (unsigned long asked : requests)
        QCOMPARE(asked, 4410ul);

    // All of it reached the device, in order and unchanged.
    const std::vector<short> written = outfile(kSpk44);
    QVERIFY(playedWhole(tone, written));
    const std::vector<short> played = audibleFrames(written, 2);
    QCOMPARE(int(played.size() / 2), frames);
    QVERIFY(std::abs(odZeroCrossingHz(played, 2, 0, 44100) - 600) < 3);
    QVERIFY(std::abs(odZeroCrossingHz(played, 2, 1, 44100) - 1300) < 3);
}

void TestBroadcasterDevices::monitoringOutputAtAnotherRateGetsConvertedAudio()
{
    startEngine();
    const int frames = 2 * 44100;
    m_harness->onEngine([&] {
        m_harness->engine()->setMonitoringDevice(kSpk48x4, 0, 1);
        m_harness->playlist()->queue(stereoTone(1000, 2000, frames));
    });
    const QList<ODEngineEvent> results = m_harness->events(QStringLiteral("setMonitoringResult"));
    QCOMPARE(results.size(), 1);
    QVERIFY(results.first().arguments.at(0).toBool());
    waitForPlaylistToPlay(kSpk48x4, 4, 96000 - 200);
    m_harness->onEngine([&] { m_harness->engine()->setMonitoringDevice(QString(), 0, 0); });

    // Four channels at 48000 Hz: the two seconds fill about 96000 frames on
    // channels 0 and 1, still at 1000 and 2000 Hz; 2 and 3 stay silent.
    const std::vector<short> written = outfile(kSpk48x4);
    const std::vector<short> played = audibleFrames(written, 4);
    const int playedFrames = int(played.size() / 4);
    QVERIFY2(std::abs(playedFrames - 96000) < 200, qPrintable(QString::number(playedFrames)));
    QVERIFY(std::abs(odZeroCrossingHz(played, 4, 0, 48000) - 1000) < 3);
    QVERIFY(std::abs(odZeroCrossingHz(played, 4, 1, 48000) - 2000) < 5);
    QCOMPARE(odPeak(written, 4, 2), 0);
    QCOMPARE(odPeak(written, 4, 3), 0);
}

void TestBroadcasterDevices::monitorMixHoldsOnlyTheEnabledChannels()
{
    startEngine();
    // Entries alternate left and right: channels 0 and 2 (400 and 1500 Hz) go
    // left, 1 and 3 (900 and 2300 Hz) right. Only 0 and 3 are monitored.
    m_harness->onEngine([&] {
        OndeloBroadcaster* engine = m_harness->engine();
        engine->setMonitoringDevice(kSpk44, 0, 1);
        engine->setUseMemoryRecorder(true);
        DeviceChannelList request;
        for (int channel = 0; channel < 4; ++channel)
            request.append(DeviceChannel(kMic48x4, channel, 0.5f));
        engine->setInputChannels(request, 20);
        engine->toggleMonitorDevice(kMic48x4, { { "0", true }, { "3", true } });
    });
    QTest::qWait(2500);
    std::vector<short> mix;
    m_harness->onEngine([&] {
        InMemoryAudioRecorder* recorder = m_harness->engine()->memoryRecorder();
        mix.assign(recorder->recordedData(), recorder->recordedData() + 2 * recorder->recordedFrames());
        m_harness->engine()->setMonitoringDevice(QString(), 0, 0);
    });
    QVERIFY2(mix.size() >= size_t(2 * 2 * 44100), qPrintable(QString::number(mix.size() / 2)));

    // Broadcast mix: every listed channel, each at gain 0.5 (amplitude ~8200).
    struct Expectation {
        int channel;
        double hz;
        bool present;
    };
    const QList<Expectation> broadcast { { 0, 400, true }, { 0, 1500, true }, { 0, 900, false },
        { 0, 2300, false }, { 1, 900, true }, { 1, 2300, true }, { 1, 400, false }, { 1, 1500, false } };
    for (const Expectation& e : broadcast) {
        const double amplitude = amplitudeAt(mix, 2, e.channel, 44100, e.hz);
        QVERIFY2(e.present ? amplitude > 7000 && amplitude < 9000 : amplitude < 200,
            qPrintable(QStringLiteral("broadcast side %1 at %2 Hz: %3").arg(e.channel).arg(e.hz).arg(amplitude)));
    }

    // Monitor mix: channel 0 alone on the left, channel 3 alone on the right.
    const std::vector<short> written = outfile(kSpk44);
    const std::vector<short> monitor = audibleFrames(written, 2);
    QVERIFY2(monitor.size() >= size_t(2 * 2 * 44100), qPrintable(QString::number(monitor.size() / 2)));
    const QList<Expectation> monitored { { 0, 400, true }, { 0, 1500, false }, { 1, 2300, true },
        { 1, 900, false } };
    for (const Expectation& e : monitored) {
        const double amplitude = amplitudeAt(written, 2, e.channel, 44100, e.hz);
        QVERIFY2(e.present ? amplitude > 7000 && amplitude < 9000 : amplitude < 200,
            qPrintable(QStringLiteral("monitor side %1 at %2 Hz: %3").arg(e.channel).arg(e.hz).arg(amplitude)));
    }
}

int main(int argc, char** argv)
{
    ODTestEnvironment environment;
    if (!environment.isValid())
        return 2;
    environment.applyToThisProcess();
    // Before the engine starts PortAudio, which reads the configuration once.
    ODTestAudioDevices devices(environment.root() + QStringLiteral("/audio"));
    if (!devices.create()) {
        qWarning().noquote() << devices.errorString();
        return 2;
    }
    devices.applyToThisProcess();
    s_devices = &devices;

    QCoreApplication application(argc, argv);
    TestBroadcasterDevices test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_broadcasterdevices.moc"
