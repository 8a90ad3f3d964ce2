// The multi-device mixer: how devices are aligned and summed, where a new
// device joins, when a silent one is dropped (on a clock the test drives),
// how channel settings choose sides and gains, clipping, overflow of the ring,
// and per-device resampling.

#include "audio/devicemixer.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

constexpr int L = DeviceMixer::kRingFrames;

// Stereo pass-through: channel 0 left, channel 1 right, both at unity.
const QList<ChannelSetting> kStereo { ChannelSetting(0, 1.0f, true), ChannelSetting(1, 1.0f, true) };

class MixerFixture
{
public:
    MixerFixture()
    {
        mixer.setClock([this] { return now; });
    }

    // Delivers `frames` frames of a device whose every frame is (left, right).
    void deliver(const QString& device, int frames, short left, short right, double rate = 44100,
        const QList<ChannelSetting>& settings = kStereo)
    {
        deliverWith(device, frames, [&](int) { return std::make_pair(left, right); }, rate, settings);
    }

    void deliverWith(const QString& device, int frames, const std::function<std::pair<short, short>(int)>& frame,
        double rate = 44100, const QList<ChannelSetting>& settings = kStereo)
    {
        std::vector<short> data(2 * static_cast<size_t>(frames));
        for (int f = 0; f < frames; ++f) {
            const auto value = frame(f);
            data[2 * static_cast<size_t>(f)] = value.first;
            data[2 * static_cast<size_t>(f) + 1] = value.second;
        }
        const ODAudioBuffer buffer(data.data(), static_cast<unsigned int>(frames), static_cast<unsigned int>(rate), 2);
        mixer.mix(device, buffer, settings, false);
    }

    // Collects up to `frames` frames.
    std::vector<short> collect(unsigned long frames, bool* more = nullptr)
    {
        std::vector<short> out(2 * frames + 2, 0x5555);
        const bool result = mixer.getMixedOutput(out.data(), frames);
        if (more)
            *more = result;
        if (out[2 * frames] != short(0x5555)) // nothing may be written past the count
            qFatal("the mixer wrote past the frames it reported");
        out.resize(2 * frames);
        return out;
    }

    qint64 now = 1000000;
    DeviceMixer mixer;
};

bool allFramesAre(const std::vector<short>& stereo, short left, short right)
{
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        if (stereo[i] != left || stereo[i + 1] != right) {
            qWarning() << "frame" << i / 2 << "is" << stereo[i] << stereo[i + 1] << "expected" << left << right;
            return false;
        }
    }
    return true;
}

} // namespace

class TestDeviceMixer : public QObject
{
    Q_OBJECT

private slots:
    void singleDeviceHandsOnEachBlock();
    void collectingReportsWhetherMoreRemains_data();
    void collectingReportsWhetherMoreRemains();
    void devicesAreAlignedAndSummed_data();
    void devicesAreAlignedAndSummed();
    void newDeviceJoinsAtTheOldestUncollectedFrame();
    void emptyDeliveryOnlyRegisters();
    void silentDeviceIsDroppedAfter1001Ms_data();
    void silentDeviceIsDroppedAfter1001Ms();
    void droppingADeviceKeepsTheOthersInPlace();
    void channelSettingsChooseSidesAndGains_data();
    void channelSettingsChooseSidesAndGains();
    void clipping_data();
    void clipping();
    void consumerThatNeverCollectsLosesTheOldest();
    void deviceFarBehindIsPutBackAtTheFrontier();
    void otherRatesAreResampledPerDevice();
    void resetForgetsDevicesAndConverters();
};

void TestDeviceMixer::singleDeviceHandsOnEachBlock()
{
    MixerFixture fx;
    for (int block = 0; block < 2000; ++block) { // past the end of the ring twice
        fx.deliverWith(QStringLiteral("A"), 512, [block](int f) {
            return std::make_pair(short((block * 512 + f) % 32000), short(-((block * 512 + f) % 32000)));
        });
        QCOMPARE(fx.mixer.getAvailableFrames(), 512ul);
        const auto out = fx.collect(512);
        QCOMPARE(out.size(), size_t(1024));
        for (int f = 0; f < 512; f += 101) {
            QCOMPARE(out[2 * static_cast<size_t>(f)], short((block * 512 + f) % 32000));
            QCOMPARE(out[2 * static_cast<size_t>(f) + 1], short(-((block * 512 + f) % 32000)));
        }
        QCOMPARE(fx.mixer.getAvailableFrames(), 0ul);
    }
}

void TestDeviceMixer::collectingReportsWhetherMoreRemains_data()
{
    QTest::addColumn<int>("delivered");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("got");
    QTest::addColumn<bool>("more");

    QTest::newRow("fewer than available") << 512 << 100 << 100 << true;
    QTest::newRow("exactly available") << 512 << 512 << 512 << false;
    QTest::newRow("more than available") << 512 << 4410 << 512 << false;
    QTest::newRow("nothing delivered") << 0 << 4410 << 0 << false;
    QTest::newRow("asking for nothing") << 512 << 0 << 0 << true;
}

void TestDeviceMixer::collectingReportsWhetherMoreRemains()
{
    QFETCH(int, delivered);
    QFETCH(int, asked);
    QFETCH(int, got);
    QFETCH(bool, more);

    MixerFixture fx;
    if (delivered > 0)
        fx.deliver(QStringLiteral("A"), delivered, 7, 8);
    bool gotMore = !more;
    const auto out = fx.collect(static_cast<unsigned long>(asked), &gotMore);
    QCOMPARE(int(out.size() / 2), got);
    QCOMPARE(gotMore, more);
    QVERIFY(allFramesAre(out, 7, 8));
    QCOMPARE(fx.mixer.getAvailableFrames(), static_cast<unsigned long>(delivered - got));
}

void TestDeviceMixer::devicesAreAlignedAndSummed_data()
{
    // Each device delivers a constant frame: A (1, 10), B (2, 20), C (4, 40).
    // Every frame that can be collected carries all of them.
    QTest::addColumn<QStringList>("deliveries"); // "device:frames"
    QTest::addColumn<int>("available");

    QTest::newRow("one device") << QStringList { "A:512" } << 512;
    QTest::newRow("B joins 256 behind") << QStringList { "A:512", "B:256" } << 256;
    QTest::newRow("B catches up") << QStringList { "A:512", "B:256", "B:256" } << 512;
    QTest::newRow("B overtakes A") << QStringList { "A:512", "B:768" } << 512;
    QTest::newRow("the slowest of three decides") << QStringList { "A:512", "B:100", "C:300" } << 100;
    QTest::newRow("different block sizes") << QStringList { "A:441", "B:480", "A:441", "C:1024", "B:480", "A:441" }
                                           << 960;
    QTest::newRow("B leads, A follows in small blocks")
        << QStringList { "B:1000", "A:128", "A:128", "A:128", "A:128", "A:128", "A:128", "A:128" } << 896;
}

void TestDeviceMixer::devicesAreAlignedAndSummed()
{
    QFETCH(QStringList, deliveries);
    QFETCH(int, available);

    const QHash<QString, std::pair<short, short>> value { { QStringLiteral("A"), { 1, 10 } },
        { QStringLiteral("B"), { 2, 20 } }, { QStringLiteral("C"), { 4, 40 } } };
    MixerFixture fx;
    QSet<QString> devices;
    for (const QString& delivery : deliveries) {
        const QString device = delivery.section(':', 0, 0);
        devices.insert(device);
        fx.deliver(device, delivery.section(':', 1).toInt(), value[device].first, value[device].second);
    }
    QCOMPARE(fx.mixer.getAvailableFrames(), static_cast<unsigned long>(available));
    short left = 0;
    short right = 0;
    for (const QString& device : devices) {
        left = short(left + value[device].first);
        right = short(right + value[device].second);
    }
    const auto out = fx.collect(100000);
    QCOMPARE(int(out.size() / 2), available);
    QVERIFY(allFramesAre(out, left, right));
}

void TestDeviceMixer::newDeviceJoinsAtTheOldestUncollectedFrame()
{
    MixerFixture fx;
    fx.deliver(QStringLiteral("A"), 512, 100, 100);
    QVERIFY(allFramesAre(fx.collect(200), 100, 100));
    // 312 frames wait. B starts at the first of them, not at A's frontier.
    fx.deliver(QStringLiteral("B"), 312, 1, 2);
    QCOMPARE(fx.mixer.getAvailableFrames(), 312ul);
    QVERIFY(allFramesAre(fx.collect(312), 101, 102));
    // From here both write side by side.
    fx.deliver(QStringLiteral("A"), 100, 100, 100);
    fx.deliver(QStringLiteral("B"), 100, 1, 2);
    QVERIFY(allFramesAre(fx.collect(1000), 101, 102));
}

void TestDeviceMixer::emptyDeliveryOnlyRegisters()
{
    MixerFixture fx;
    fx.deliver(QStringLiteral("A"), 512, 5, 5);
    // B shows up with nothing: it is known, it holds the mix back, nothing moves.
    fx.deliver(QStringLiteral("B"), 0, 9, 9);
    QCOMPARE(fx.mixer.getDeviceNames(), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    QCOMPARE(fx.mixer.getAvailableFrames(), 0ul);
    fx.deliver(QStringLiteral("B"), 512, 1, 1);
    QCOMPARE(fx.mixer.getAvailableFrames(), 512ul);
    QVERIFY(allFramesAre(fx.collect(512), 6, 6));
}

void TestDeviceMixer::silentDeviceIsDroppedAfter1001Ms_data()
{
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<bool>("dropped");

    QTest::newRow("500 ms: kept") << 500 << false;
    QTest::newRow("1000 ms: kept") << 1000 << false;
    QTest::newRow("1001 ms: dropped") << 1001 << true;
    QTest::newRow("1500 ms: dropped") << 1500 << true;
}

void TestDeviceMixer::silentDeviceIsDroppedAfter1001Ms()
{
    QFETCH(int, silenceMs);
    QFETCH(bool, dropped);

    MixerFixture fx;
    fx.deliver(QStringLiteral("A"), 441, 1, 1);
    fx.deliver(QStringLiteral("B"), 441, 2, 2);
    QVERIFY(allFramesAre(fx.collect(441), 3, 3));

    // A keeps delivering every 10 ms; B has gone quiet.
    const qint64 start = fx.now;
    int delivered = 0;
    while (fx.now - start < silenceMs) {
        const qint64 before = fx.now - start;
        fx.now = std::min<qint64>(fx.now + 10, start + silenceMs);
        if (dropped && before < 1001 && fx.now - start >= 1001)
            QTest::ignoreMessage(QtDebugMsg,
                QRegularExpression("^DeviceMixer::mix\\(\\) Device 1 of .* stopped sending audio data\\. We remove "
                                   "that device completely for now\\."));
        fx.deliver(QStringLiteral("A"), 441, 1, 1);
        delivered += 441;
    }
    if (dropped) {
        QCOMPARE(fx.mixer.getDeviceNames(), QStringList { QStringLiteral("A") });
        // Everything A delivered is now complete.
        QCOMPARE(fx.mixer.getAvailableFrames(), static_cast<unsigned long>(delivered));
        QVERIFY(allFramesAre(fx.collect(static_cast<unsigned long>(delivered)), 1, 1));
        // B back after its removal is new: it joins at the oldest uncollected frame.
        fx.deliver(QStringLiteral("A"), 441, 1, 1);
        fx.deliver(QStringLiteral("B"), 441, 2, 2);
        QVERIFY(allFramesAre(fx.collect(1000), 3, 3));
    } else {
        QCOMPARE(fx.mixer.getDeviceNames(), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
        QCOMPARE(fx.mixer.getAvailableFrames(), 0ul);
    }
}

void TestDeviceMixer::droppingADeviceKeepsTheOthersInPlace()
{
    // A (index 0) goes quiet; B and C keep their positions and their own
    // offsets after the re-indexing.
    MixerFixture fx;
    fx.deliver(QStringLiteral("A"), 100, 1, 1);
    fx.deliver(QStringLiteral("B"), 300, 2, 2);
    fx.deliver(QStringLiteral("C"), 200, 4, 4);
    fx.collect(100);
    fx.now += 600;
    fx.deliver(QStringLiteral("B"), 100, 2, 2);
    fx.deliver(QStringLiteral("C"), 100, 4, 4);
    fx.now += 600; // A silent for 1200 ms, B and C for 600
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^DeviceMixer::mix\\(\\) Device 0 of "));
    fx.deliver(QStringLiteral("C"), 100, 4, 4);
    QCOMPARE(fx.mixer.getDeviceNames(), (QStringList { QStringLiteral("B"), QStringLiteral("C") }));
    // B reached 400, C reached 400: frames 100..399 carry both.
    QCOMPARE(fx.mixer.getAvailableFrames(), 300ul);
    QVERIFY(allFramesAre(fx.collect(300), 6, 6));
    fx.deliver(QStringLiteral("B"), 50, 2, 2);
    QCOMPARE(fx.mixer.getAvailableFrames(), 0ul);
    fx.deliver(QStringLiteral("C"), 50, 4, 4);
    QVERIFY(allFramesAre(fx.collect(300), 6, 6));
}

void TestDeviceMixer::channelSettingsChooseSidesAndGains_data()
{
    // A four-channel device whose channels hold 100, 1000, 10000 and -3.
    QTest::addColumn<QList<ChannelSetting>>("settings");
    QTest::addColumn<bool>("honourEnabled");
    QTest::addColumn<short>("left");
    QTest::addColumn<short>("right");

    using S = ChannelSetting;
    QTest::newRow("one entry: left only") << QList<S> { S(0, 1.0f, true) } << false << short(100) << short(0);
    QTest::newRow("position decides, not the channel")
        << QList<S> { S(1, 1.0f, true), S(0, 1.0f, true) } << false << short(1000) << short(100);
    QTest::newRow("third entry goes left again")
        << QList<S> { S(0, 1.0f, true), S(1, 1.0f, true), S(2, 1.0f, true) } << false << short(10100) << short(1000);
    QTest::newRow("one channel on both sides")
        << QList<S> { S(2, 1.0f, true), S(2, 0.5f, true) } << false << short(10000) << short(5000);
    QTest::newRow("gains truncate toward zero")
        << QList<S> { S(3, 0.5f, true), S(0, 0.333f, true) } << false << short(-1) << short(33);
    QTest::newRow("no settings: silence") << QList<S>() << false << short(0) << short(0);
    QTest::newRow("channel the device lacks adds nothing")
        << QList<S> { S(7, 1.0f, true), S(-1, 1.0f, true) } << false << short(0) << short(0);
    QTest::newRow("enabled ignored unless asked")
        << QList<S> { S(0, 1.0f, false), S(1, 1.0f, true) } << false << short(100) << short(1000);
    QTest::newRow("enabled honoured when asked")
        << QList<S> { S(0, 1.0f, false), S(1, 1.0f, true), S(2, 1.0f, true) } << true << short(10000) << short(1000);
    QTest::newRow("honoured, all disabled")
        << QList<S> { S(0, 1.0f, false), S(1, 1.0f, false) } << true << short(0) << short(0);
    QTest::newRow("damaged gain is silent")
        << QList<S> { S(0, std::numeric_limits<float>::quiet_NaN(), true), S(1, 1.0f, true) } << false << short(0)
        << short(1000);
}

void TestDeviceMixer::channelSettingsChooseSidesAndGains()
{
    QFETCH(QList<ChannelSetting>, settings);
    QFETCH(bool, honourEnabled);
    QFETCH(short, left);
    QFETCH(short, right);

    MixerFixture fx;
    std::vector<short> data;
    for (int f = 0; f < 256; ++f)
        data.insert(data.end(), { 100, 1000, 10000, -3 });
    const ODAudioBuffer buffer(data.data(), 256, 44100, 4);
    fx.mixer.mix(QStringLiteral("Interface"), buffer, settings, honourEnabled);
    QVERIFY(allFramesAre(fx.collect(256), left, right));
}

void TestDeviceMixer::clipping_data()
{
    QTest::addColumn<short>("a");
    QTest::addColumn<short>("b");
    QTest::addColumn<float>("gain");
    QTest::addColumn<short>("expected");

    // Two devices, then two channels of one device on the same side.
    QTest::newRow("full scale positive") << short(32767) << short(32767) << 1.0f << short(32767);
    QTest::newRow("full scale negative") << short(-32768) << short(-32768) << 1.0f << short(-32768);
    QTest::newRow("just over") << short(30000) << short(2768) << 1.0f << short(32767);
    QTest::newRow("opposite signs cancel") << short(-32768) << short(32767) << 1.0f << short(-1);
    QTest::newRow("gain drives over the top") << short(20000) << short(0) << 2.0f << short(32767);
    QTest::newRow("huge gain") << short(-5) << short(0) << 1e30f << short(-32768);
}

void TestDeviceMixer::clipping()
{
    QFETCH(short, a);
    QFETCH(short, b);
    QFETCH(float, gain);
    QFETCH(short, expected);

    const QList<ChannelSetting> gained { ChannelSetting(0, gain, true), ChannelSetting(1, gain, true) };
    MixerFixture devices;
    devices.deliver(QStringLiteral("A"), 64, a, a, 44100, gained);
    devices.deliver(QStringLiteral("B"), 64, b, b, 44100, gained);
    QVERIFY(allFramesAre(devices.collect(64), expected, expected));

    // The same two values as channels 0 and 1 of one device, both to the left.
    MixerFixture channels;
    channels.deliver(QStringLiteral("A"), 64, a, b, 44100,
        { ChannelSetting(0, gain, true), ChannelSetting(0, 0.0f, true), ChannelSetting(1, gain, true) });
    QVERIFY(allFramesAre(channels.collect(64), expected, 0));

    QCOMPARE(DeviceMixer::clip16(int(a) + int(b)), short(std::clamp(int(a) + int(b), -32768, 32767)));
}

void TestDeviceMixer::consumerThatNeverCollectsLosesTheOldest()
{
    MixerFixture fx;
    const auto counter = [](int base) {
        return [base](int f) { return std::make_pair(short((base + f) % 30000), short(1)); };
    };
    int written = 0;
    while (written < L) {
        const int n = std::min(4096, L - written);
        fx.deliverWith(QStringLiteral("A"), n, counter(written));
        written += n;
    }
    QCOMPARE(fx.mixer.getAvailableFrames(), static_cast<unsigned long>(L));
    QTest::ignoreMessage(QtWarningMsg,
        "devicemixer truncating broadcast offset! (has caller forgotten to collect mixed output?");
    fx.deliverWith(QStringLiteral("A"), 1000, counter(written));
    // A full ring is still there; the first 1000 frames gave way.
    QCOMPARE(fx.mixer.getAvailableFrames(), static_cast<unsigned long>(L));
    const auto out = fx.collect(10);
    QCOMPARE(out[0], short(1000 % 30000));
    QCOMPARE(out[18], short(1009 % 30000));
}

void TestDeviceMixer::deviceFarBehindIsPutBackAtTheFrontier()
{
    MixerFixture fx;
    fx.deliver(QStringLiteral("A"), 10, 1, 1);
    fx.deliver(QStringLiteral("B"), 10, 2, 2);
    fx.collect(10);
    // B stays silent while A delivers more than the ring holds in one go
    // (the clock does not move, so B is not stale).
    QTest::ignoreMessage(QtWarningMsg,
        "devicemixer truncating broadcast offset! (has caller forgotten to collect mixed output?");
    QTest::ignoreMessage(QtWarningMsg, "device mixer ran out of buffer for a device!");
    fx.deliver(QStringLiteral("A"), L, 1, 1);
    fx.deliver(QStringLiteral("A"), 100, 1, 1);
    // B now sits at the frontier: a full ring of A's frames alone waits.
    QCOMPARE(fx.mixer.getAvailableFrames(), static_cast<unsigned long>(L));
    QVERIFY(allFramesAre(fx.collect(L), 1, 1));
    // And from there the two are side by side again.
    fx.deliver(QStringLiteral("B"), 100, 2, 2);
    fx.deliver(QStringLiteral("A"), 100, 1, 1);
    const auto together = fx.collect(1000);
    QCOMPARE(together.size(), size_t(200));
    QVERIFY(allFramesAre(together, 3, 3));
}

void TestDeviceMixer::otherRatesAreResampledPerDevice()
{
    MixerFixture fx;
    // One second at 48000 Hz in 480-frame blocks comes out as about 44100
    // frames; the 44100 Hz device beside it passes frame for frame.
    unsigned long total48 = 0;
    for (int block = 0; block < 100; ++block) {
        fx.deliver(QStringLiteral("Pro 48k"), 480, 8000, 8000, 48000);
        total48 += fx.collect(100000).size() / 2;
    }
    QVERIFY2(std::abs(double(total48) - 44100.0) < 441.0, qPrintable(QString::number(total48)));

    // A stored converter stays with its device whatever rate later buffers
    // claim: 480 frames still come out as about 441.
    fx.deliver(QStringLiteral("Pro 48k"), 480, 8000, 8000, 96000);
    const unsigned long claimed96 = fx.collect(100000).size() / 2;
    QVERIFY2(claimed96 >= 439 && claimed96 <= 443, qPrintable(QString::number(claimed96)));
}

void TestDeviceMixer::resetForgetsDevicesAndConverters()
{
    MixerFixture fx;
    fx.deliver(QStringLiteral("Pro"), 480, 8000, 8000, 48000);
    fx.deliver(QStringLiteral("Other"), 441, 1, 1);
    QTest::ignoreMessage(QtDebugMsg, "Deleting input samplerate converters");
    fx.mixer.reset();
    QVERIFY(fx.mixer.getDeviceNames().isEmpty());
    QCOMPARE(fx.mixer.getAvailableFrames(), 0ul);

    // The next buffer's rate makes the new converter: 96000 Hz halves (and a
    // bit, for the filter's start) the frame count.
    fx.deliver(QStringLiteral("Pro"), 960, 8000, 8000, 96000);
    const unsigned long first = fx.collect(100000).size() / 2;
    QVERIFY2(first <= 441 && first > 300, qPrintable(QString::number(first)));
    fx.deliver(QStringLiteral("Pro"), 960, 8000, 8000, 96000);
    const unsigned long second = fx.collect(100000).size() / 2;
    QVERIFY2(second >= 440 && second <= 442, qPrintable(QString::number(second)));

    // At exactly 44100 Hz nothing is converted: the samples pass unchanged.
    fx.mixer.reset();
    fx.deliver(QStringLiteral("Pro"), 441, 1234, -1234, 44100);
    const auto out = fx.collect(100000);
    QCOMPARE(out.size(), size_t(882));
    QVERIFY(allFramesAre(out, 1234, -1234));
}

QTEST_GUILESS_MAIN(TestDeviceMixer)
#include "tst_devicemixer.moc"
