// The audio value types: device keys, channel maps, buffer views and their
// peaks, and the meta-types that carry them across threads.

#include "audio/odaudiotypes.h"

#include <QThread>
#include <QtTest>

#include <vector>

namespace {

// Emits the peak map from whatever thread it lives on.
class PeakSender : public QObject
{
    Q_OBJECT
public:
    // Invoked through QMetaObject::invokeMethod with this object as context, so it runs on the
    // worker thread and the signal is emitted from there rather than from the test thread.
    void send(const DeviceChannelPeakMap& peaks, const DeviceChannelList& channels, const AudioDeviceInfoList& devices)
    {
        emit peaksUpdated(peaks, channels, devices);
    }
signals:
    // The parameters are taken by value, so a queued connection has to copy all three types, and
    // that needs them registered as meta-types.
    void peaksUpdated(DeviceChannelPeakMap peaks, DeviceChannelList channels, AudioDeviceInfoList devices);
};

} // namespace

// Each private slot is one test, and each slot ending in _data supplies the rows that the slot of
// the same name fetches.
class TestAudioTypes : public QObject
{
    Q_OBJECT

private slots:
    void deviceInfoDefaults();
    void deviceChannelKey_data();
    void deviceChannelKey();
    void deviceChannelHashFormula();
    void peakMapFindsKeysWhateverTheirGain();
    void channelConfig_data();
    void channelConfig();
    void samplesAndPeaks_data();
    void samplesAndPeaks();
    void shortenedBufferPeaksOnlyOverItsFrames();
    void metaTypesCrossThreads();
};

// A default-constructed AudioDeviceInfo is expected to have empty strings, zero channels, both
// flags false and buffer bounds of 64 to 16384 frames. A default ChannelSetting is expected to be
// channel 0, gain 0 and disabled.
void TestAudioTypes::deviceInfoDefaults()
{
    const AudioDeviceInfo info;
    QVERIFY(info.name.isEmpty());
    QVERIFY(info.hostApi.isEmpty());
    QCOMPARE(info.numberOfChannels, 0);
    QCOMPARE(info.isLoopback, false);
    QCOMPARE(info.isDefault, false);
    QCOMPARE(info.minimumBufferSizeInFrames, quint64(64));
    QCOMPARE(info.maximumBufferSizeInFrames, quint64(16384));

    const ChannelSetting setting;
    QCOMPARE(setting.channel, 0);
    QCOMPARE(setting.gain, 0.0f);
    QCOMPARE(setting.enabled, false);
}

void TestAudioTypes::deviceChannelKey_data()
{
    QTest::addColumn<QString>("nameA");
    QTest::addColumn<int>("channelA");
    QTest::addColumn<float>("gainA");
    QTest::addColumn<QString>("nameB");
    QTest::addColumn<int>("channelB");
    QTest::addColumn<float>("gainB");
    QTest::addColumn<bool>("equal");

    // Each row builds two keys and states whether they must compare equal. Gain never decides
    // equality, so 0.25 and 2.0 on the same name and channel are one key.
    QTest::newRow("gain takes no part") << "Mic" << 1 << 0.25f << "Mic" << 1 << 2.0f << true;
    // A gain of -0.5 is expected to be stored as 0, so this key equals the one built with gain
    // 0.0.
    QTest::newRow("negative gain stored as 0") << "Mic" << 0 << -0.5f << "Mic" << 0 << 0.0f << true;
    QTest::newRow("other channel") << "Mic" << 0 << 1.0f << "Mic" << 1 << 1.0f << false;
    QTest::newRow("other device") << "Mic" << 0 << 1.0f << "Line In" << 0 << 1.0f << false;
    QTest::newRow("names are case-sensitive") << "mic" << 0 << 1.0f << "Mic" << 0 << 1.0f << false;
}

void TestAudioTypes::deviceChannelKey()
{
    QFETCH(QString, nameA);
    QFETCH(int, channelA);
    QFETCH(float, gainA);
    QFETCH(QString, nameB);
    QFETCH(int, channelB);
    QFETCH(float, gainB);
    QFETCH(bool, equal);

    const DeviceChannel a(nameA, channelA, gainA);
    const DeviceChannel b(nameB, channelB, gainB);
    // Whatever gain goes in, the stored gain must not be negative. Only a non-negative input is
    // required to be kept exactly.
    QVERIFY(a.gain >= 0.0f);
    if (gainA >= 0.0f)
        QCOMPARE(a.gain, gainA);
    QCOMPARE(a == b, equal);
    QCOMPARE(a != b, !equal);
    // Equal keys must hash alike so that QHash lookups agree with operator==. Unequal keys are not
    // required to hash differently.
    if (equal)
        QCOMPARE(qHash(a), qHash(b));
}

void TestAudioTypes::deviceChannelHashFormula()
{
    // Wraps in unsigned 32-bit arithmetic and ignores the seed.
    const QString name = QStringLiteral("Scarlett 18i20 USB");
    // The name's hash with seed 0 is shifted left by 5 and the channel is added. Channel 17 fits
    // in the five freed bits. Channel -1 converts to 0xFFFFFFFF, which wraps to the shifted value
    // minus 1, as the last check expects.
    const uint expected = (qHash(name, 0) << 5) + 17u;
    QCOMPARE(qHash(DeviceChannel(name, 17, 1.0f)), expected);
    QCOMPARE(qHash(DeviceChannel(name, 17, 1.0f), 12345u), expected);
    QCOMPARE(qHash(DeviceChannel(name, -1, 1.0f)), (qHash(name, 0) << 5) - 1u);
}

// Keys that differ only in gain address the same entry. The operator[] with gain 0.3 overwrites
// the 100 stored under gain 1.0, so two entries remain. Lookups with gains 5.0 and 0.0 still find
// them.
void TestAudioTypes::peakMapFindsKeysWhateverTheirGain()
{
    DeviceChannelPeakMap peaks;
    peaks.insert(DeviceChannel(QStringLiteral("Mic"), 0, 1.0f), 100);
    peaks.insert(DeviceChannel(QStringLiteral("Mic"), 1, 1.0f), 200);
    peaks[DeviceChannel(QStringLiteral("Mic"), 0, 0.3f)] = 300;
    QCOMPARE(peaks.size(), 2);
    QCOMPARE(peaks.value(DeviceChannel(QStringLiteral("Mic"), 0, 5.0f)), short(300));
    QCOMPARE(peaks.value(DeviceChannel(QStringLiteral("Mic"), 1, 0.0f)), short(200));
    QVERIFY(!peaks.contains(DeviceChannel(QStringLiteral("Mic"), 2, 1.0f)));
}

// Each row gives the device channel count and the list passed to setChannelsToOpen. It then gives
// the expected map state, opened count and each device channel's position in the opened stream,
// with -1 for a channel that is not opened.
void TestAudioTypes::channelConfig_data()
{
    QTest::addColumn<int>("deviceChannels");
    QTest::addColumn<QList<int>>("toOpen");
    QTest::addColumn<bool>("mapActive");
    QTest::addColumn<int>("openedCount");
    // Offset of each device channel 0..deviceChannels (one past the end too).
    QTest::addColumn<QList<int>>("offsets");

    // An empty list leaves the map inactive. Every channel, including index 4 one past the end,
    // then reports its own index as its offset.
    QTest::newRow("fresh: everything in device order") << 4 << QList<int>() << false << 4 << QList<int> { 0, 1, 2, 3, 4 };
    // The order of the list sets the stream order: channel 3 comes first so its offset is 0,
    // channel 1 gets 1, and channels 0 and 2 get -1.
    QTest::newRow("[3, 1] of 4") << 4 << QList<int> { 3, 1 } << true << 2 << QList<int> { -1, 1, -1, 0, -1 };
    QTest::newRow("single channel") << 8 << QList<int> { 5 } << true << 1
                                    << QList<int> { -1, -1, -1, -1, -1, 0, -1, -1, -1 };
    // Channel 7 lies past the two device channels. Only channel 1 gets an offset, while the opened
    // count stays at the list's length of 2.
    QTest::newRow("out-of-range entry ignored") << 2 << QList<int> { 1, 7 } << true << 2 << QList<int> { -1, 0, -1 };
}

void TestAudioTypes::channelConfig()
{
    QFETCH(int, deviceChannels);
    QFETCH(QList<int>, toOpen);
    QFETCH(bool, mapActive);
    QFETCH(int, openedCount);
    QFETCH(QList<int>, offsets);

    ODAudioChannelConfig config(deviceChannels);
    // A previous map is discarded by the next call.
    config.setChannelsToOpen({ 0 });
    config.setChannelsToOpen(toOpen);
    QCOMPARE(config.isMapActive(), mapActive);
    QCOMPARE(config.getDeviceChannelCount(), deviceChannels);
    QCOMPARE(config.getOpenedChannelCount(), openedCount);
    for (int channel = 0; channel < offsets.size(); ++channel) {
        QCOMPARE(config.getChannelOffset(channel), offsets.at(channel));
        // With no active map every channel counts as opened. With a map, only channels that have a
        // non-negative offset count.
        QCOMPARE(config.isChannelOpened(channel), !mapActive || offsets.at(channel) >= 0);
    }
    QCOMPARE(config.getChannelOffset(-1), -1);
}

void TestAudioTypes::samplesAndPeaks_data()
{
    QTest::addColumn<QVector<short>>("data");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<int>>("opened"); // device channels opened (empty: no config)
    QTest::addColumn<int>("deviceChannels");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QVector<short>>("samples");
    QTest::addColumn<short>("peak");

    // Rows give interleaved samples, the stream's channel count and the opened list (empty means
    // the buffer gets no config). They then give the device channel count, the channel read, and
    // its expected samples and peak. Here -32768 has the larger magnitude, but the signed maximum,
    // 100, is the peak.
    QTest::newRow("peak is the largest value, not magnitude")
        << QVector<short> { -32768, 5, 100, 6 } << 2 << QList<int>() << 0 << 0 << QVector<short> { -32768, 100 }
        << short(100);
    // The peak starts from 0, so a channel holding only -1 and -2 peaks at 0, not -1.
    QTest::newRow("all negative peaks at 0") << QVector<short> { -5, -1, -7, -2 } << 2 << QList<int>() << 0 << 1
                                             << QVector<short> { -1, -2 } << short(0);
    QTest::newRow("empty buffer") << QVector<short>() << 2 << QList<int>() << 0 << 0 << QVector<short>() << short(0);
    // With [3, 1] opened, device channel 3 sits at stream position 0. It therefore reads data[0] =
    // 10 and data[2] = 30.
    QTest::newRow("mapped [3, 1]: channel 3 reads stream position 0")
        << QVector<short> { 10, 20, 30, 40 } << 2 << QList<int> { 3, 1 } << 4 << 3 << QVector<short> { 10, 30 }
        << short(30);
    QTest::newRow("mapped [3, 1]: channel 1 reads stream position 1")
        << QVector<short> { 10, 20, 30, 40 } << 2 << QList<int> { 3, 1 } << 4 << 1 << QVector<short> { 20, 40 }
        << short(40);
    // Reading a channel that is not opened, beyond the stream, or negative yields 0 for every
    // frame and a peak of 0.
    QTest::newRow("channel not opened is silent") << QVector<short> { 10, 20, 30, 40 } << 2 << QList<int> { 3, 1 } << 4
                                                  << 2 << QVector<short> { 0, 0 } << short(0);
    QTest::newRow("channel beyond a stereo stream is silent")
        << QVector<short> { 10, 20, 30, 40 } << 2 << QList<int>() << 0 << 2 << QVector<short> { 0, 0 } << short(0);
    QTest::newRow("negative channel is silent")
        << QVector<short> { 10, 20, 30, 40 } << 2 << QList<int>() << 0 << -1 << QVector<short> { 0, 0 } << short(0);
    QTest::newRow("mono") << QVector<short> { 1, 32767, -3 } << 1 << QList<int>() << 0 << 0
                          << QVector<short> { 1, 32767, -3 } << short(32767);
}

void TestAudioTypes::samplesAndPeaks()
{
    QFETCH(QVector<short>, data);
    QFETCH(int, channels);
    QFETCH(QList<int>, opened);
    QFETCH(int, deviceChannels);
    QFETCH(int, channel);
    QFETCH(QVector<short>, samples);
    QFETCH(short, peak);

    ODAudioChannelConfig config(deviceChannels);
    config.setChannelsToOpen(opened);
    // Integer division drops any trailing partial frame: 4 samples over 2 channels give 2 frames,
    // and 3 samples over 1 channel give 3.
    const unsigned int frames = static_cast<unsigned int>(data.size() / channels);
    // A config is passed only when an opened list was given. With nullptr the requested channel is
    // read as a plain stream position.
    const ODAudioBuffer buffer(data.constData(), frames, 48000, static_cast<unsigned int>(channels),
        opened.isEmpty() ? nullptr : &config);

    QCOMPARE(buffer.getNumberOfFrames(), quint64(frames));
    QCOMPARE(buffer.getNumberOfSamples(), quint64(frames) * quint64(channels));
    // Samples are 16-bit, so a frame takes 2 bytes per channel: 4 bytes for stereo.
    QCOMPARE(buffer.getBytesPerSample(), 2);
    QCOMPARE(buffer.getBytesPerFrame(), 2 * channels);
    QCOMPARE(buffer.getSampleRate(), 48000.0);
    for (int frame = 0; frame < samples.size(); ++frame)
        QCOMPARE(buffer.getSample(channel, static_cast<unsigned long>(frame)), samples.at(frame));
    QCOMPARE(buffer.getPeak(channel), peak);
}

// Three stereo frames put {2, 4, 600} on channel 1, so the peak is 600. After shortening to 2
// frames only {2, 4} count: the peak drops to 4 and frame 2 reads as 0.
void TestAudioTypes::shortenedBufferPeaksOnlyOverItsFrames()
{
    const std::vector<short> data { 1, 2, 3, 4, 500, 600 };
    ODAudioBuffer buffer(data.data(), 3, 44100, 2, nullptr);
    QCOMPARE(buffer.getPeak(1), short(600));
    buffer.setNumberOfFrames(2);
    QCOMPARE(buffer.getNumberOfFrames(), quint64(2));
    QCOMPARE(buffer.getNumberOfSamples(), quint64(4));
    QCOMPARE(buffer.getPeak(1), short(4));
    QCOMPARE(buffer.getSample(1, 2), short(0)); // past the shortened end
}

void TestAudioTypes::metaTypesCrossThreads()
{
    // Registration must be repeatable. Afterwards each of the four type names must resolve in
    // QMetaType by name.
    ODRegisterAudioMetaTypes();
    ODRegisterAudioMetaTypes(); // a second call changes nothing
    for (const char* name : { "AudioDeviceInfoList", "DeviceChannel", "DeviceChannelList", "DeviceChannelPeakMap" })
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);

    QThread thread;
    PeakSender sender;
    // The sender moves to the worker thread before that thread starts, so its signal is emitted
    // away from the receiving thread.
    sender.moveToThread(&thread);
    thread.start();

    DeviceChannelPeakMap peaks;
    peaks.insert(DeviceChannel(QStringLiteral("Mic"), 3, 0.5f), 1234);
    AudioDeviceInfo info;
    info.name = QStringLiteral("Mic");
    info.numberOfChannels = 4;
    // Queued to this thread: the arguments are copied through the meta-types.
    QList<QVariantList> received;
    // The context object is this test object, which lives on the test thread, so the lambda runs
    // there. QTRY_COMPARE_WITH_TIMEOUT spins the event loop for up to 10 s until that happens.
    connect(
        &sender, &PeakSender::peaksUpdated, this,
        [&](DeviceChannelPeakMap p, DeviceChannelList c, AudioDeviceInfoList d) {
            received.append({ QVariant::fromValue(p), QVariant::fromValue(c), QVariant::fromValue(d) });
        },
        Qt::QueuedConnection);
    // The functor captures locals by reference and is queued to the sender's thread. The test
    // waits for the result before leaving scope, so the captured peaks and info stay alive while
    // it runs.
    QMetaObject::invokeMethod(&sender, [&] { sender.send(peaks, { DeviceChannel(QStringLiteral("Mic"), 3, 0.5f) }, { info }); });
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
    // The thread is stopped and joined before the function returns, because a QThread must not be
    // destroyed while it is running.
    thread.quit();
    thread.wait();

    const auto gotPeaks = received.at(0).at(0).value<DeviceChannelPeakMap>();
    // Looking up with gain 0.0 finds the entry stored with gain 0.5, since gain is not part of the
    // key. The list element itself still carries 0.5.
    QCOMPARE(gotPeaks.value(DeviceChannel(QStringLiteral("Mic"), 3, 0.0f)), short(1234));
    const auto gotChannels = received.at(0).at(1).value<DeviceChannelList>();
    QCOMPARE(gotChannels.size(), 1);
    QCOMPARE(gotChannels.at(0).gain, 0.5f);
    const auto gotDevices = received.at(0).at(2).value<AudioDeviceInfoList>();
    QCOMPARE(gotDevices.size(), 1);
    QCOMPARE(gotDevices.at(0).numberOfChannels, 4);
}

QTEST_GUILESS_MAIN(TestAudioTypes)
#include "tst_audiotypes.moc"
