// The PortAudio backend against real devices: test audio interfaces of the
// odtest ALSA plugin (exact rates and channel counts, paced in real time,
// capture files made by sox) in a configuration of this test's own.
// Captured audio is compared sample by sample with the device's file; what is
// played is read back from the device's output file.

#include "audio/iaudionotificationsink.h"
#include "audio/odaudiotypes.h"
#include "audio/portaudioinput.h"
#include "audio/portaudiointerfacemanager.h"
#include "audio/portaudiooutput.h"
#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

// Receives chunks as the broadcaster would.
class ChunkSink : public IAudioNotificationSink
{
public:
    // Counts device-list notifications; reloadSeesDevicesAddedSince expects exactly one per
    // reload.
    void availableDevicesChanged() override { ++devicesChanged; }
    // Called once per chunk handed over. Samples are appended in order, so the tests can compare
    // them frame by frame with the device's file.
    void handleAudioInput(ODAudioBuffer& buffer, const QString& deviceName) override
    {
        lastDevice = deviceName;
        ++chunks;
        // owner is the thread that constructed the sink unless a slot reassigns it. Every chunk
        // arriving on another thread is counted, and the tests require zero.
        if (QThread::currentThread() != owner)
            ++chunksOnOtherThreads;
        // chunkFrames keeps every chunk's size in order. rate, channels and config keep only the
        // last chunk's values.
        chunkFrames.push_back(buffer.getNumberOfFrames());
        rate = buffer.getSampleRate();
        channels = buffer.getNumberOfChannels();
        config = buffer.getChannelConfig();
        samples.insert(samples.end(), buffer.getData(), buffer.getData() + buffer.getNumberOfSamples());
    }
    // Zero until the first chunk sets channels, which avoids dividing by zero while a test is
    // still polling.
    size_t frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }

    std::vector<short> samples;
    std::vector<quint64> chunkFrames;
    double rate = 0;
    int channels = 0;
    ODAudioChannelConfig* config = nullptr;
    QString lastDevice;
    int devicesChanged = 0;
    QThread* owner = QThread::currentThread();
    // Atomic because handsOverOnTheOwnersThread polls these counters from the test thread while
    // chunks arrive on the engine thread.
    std::atomic<int> chunks { 0 };
    std::atomic<int> chunksOnOtherThreads { 0 };
};

// 72 channels: more than the 64 a fixed 64 KiB chunk buffer could carry.
ODTestAudioDevice wideDevice()
{
    // The last field is false here, as for every input-only device, and true only for Duplex48,
    // the one device listed in both directions.
    ODTestAudioDevice device { QStringLiteral("Wide72"), 44100, 72, {}, false };
    for (int channel = 0; channel < 72; ++channel)
        device.frequencies << 200 + 37 * channel;
    return device;
}

// Produces "user-friendly | technical", the exact form the refusesWhatCannotBeOpened rows compare
// against.
QString errorText(const ODAudioErrorReporter& reporter)
{
    QString userFriendly;
    QString technical;
    reporter.getReasonForLastError(userFriendly, technical);
    return userFriendly + QStringLiteral(" | ") + technical;
}

// Threads of this process running under the real-time FIFO policy.
int realTimeThreads()
{
    int threads = 0;
    // Each entry of /proc/self/task is a thread id. sched_getscheduler accepts it as a pid and
    // reports that one thread's policy.
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads += sched_getscheduler(task.toInt()) == SCHED_FIFO ? 1 : 0;
    return threads;
}

// Whether this process may raise a thread to real-time priority at all (as
// root, or with a real-time allowance in its limits).
bool mayUseRealTimePriority()
{
    bool permitted = false;
    // Runs on a throwaway thread so the test thread's own policy never changes. Priority 1 is the
    // lowest SCHED_FIFO priority on Linux.
    std::thread probe([&permitted] {
        sched_param parameters {};
        parameters.sched_priority = 1;
        permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
    });
    // Joined before returning, so the probe thread no longer exists when realTimeThreads() counts.
    probe.join();
    return permitted;
}

} // namespace

class TestPortAudioBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsEveryDeviceWithItsRateAndChannels();
    void capturesTheRequestedChannelsExactly_data();
    void capturesTheRequestedChannelsExactly();
    void refusesWhatCannotBeOpened_data();
    void refusesWhatCannotBeOpened();
    void handsOverInChunksAndRestartsAnOverfullBuffer();
    void handsOverOnTheOwnersThread();
    void capturesOnARealTimeThreadWherePermitted();
    void playsOnTheChosenChannels_data();
    void playsOnTheChosenChannels();
    void playsSilenceWhenNothingIsPushed();
    void resetDropsWhatIsQueued();
    void defaultOutputSwitchNeedsAnOpenInput();
    void reloadSeesDevicesAddedSince();

private:
    std::unique_ptr<ODTestEnvironment> m_environment;
    std::unique_ptr<ODTestAudioDevices> m_devices;
};

void TestPortAudioBackend::initTestCase()
{
    ODRegisterAudioMetaTypes();
    m_environment.reset(new ODTestEnvironment);
    QVERIFY(m_environment->isValid());
    m_devices.reset(new ODTestAudioDevices(m_environment->root() + QStringLiteral("/audio")));
    QList<ODTestAudioDevice> devices = ODTestAudioDevices::standardDevices();
    // A device with both directions, and the wide one.
    devices << ODTestAudioDevice { QStringLiteral("Duplex48"), 48000, 2, { 650, 1250 }, true } << wideDevice();
    QVERIFY2(m_devices->create(devices, 3.0), qPrintable(m_devices->errorString()));
    // Applied to this process itself, so every PortAudioInterfaceManager created afterwards
    // enumerates these devices. reloadSeesDevicesAddedSince switches away and back again.
    m_devices->applyToThisProcess();
}

void TestPortAudioBackend::listsEveryDeviceWithItsRateAndChannels()
{
    ChunkSink sink;
    PortAudioInterfaceManager manager(&sink);
    QVERIFY(manager.isInitialized());
    QList<AudioDeviceInfo> inputs;
    QList<AudioDeviceInfo> outputs;
    manager.getInputDevices(inputs);
    manager.getOutputDevices(outputs);

    struct Expected {
        QString name;
        bool input;
        int channels;
        int rate;
        bool isDefault;
    };
    const QList<Expected> expected {
        { "Mic44", true, 2, 44100, false }, { "Mic48", true, 2, 48000, false }, { "Mic48x4", true, 4, 48000, false },
        { "Duplex48", true, 2, 48000, false }, { "Wide72", true, 72, 44100, false }, { "default", true, 2, 44100, true },
        { "Spk44", false, 2, 44100, false }, { "Spk48x4", false, 4, 48000, false },
        { "Duplex48", false, 2, 48000, false }, { "default", false, 2, 44100, true },
    };
    // Six inputs (the five named devices plus default) and four outputs. Duplex48 appears once in
    // each list.
    QCOMPARE(inputs.size(), 6);
    QCOMPARE(outputs.size(), 4);
    QCOMPARE(manager.inputDeviceCount(), 6);
    QCOMPARE(manager.outputDeviceCount(), 4);
    for (const Expected& device : expected) {
        const QList<AudioDeviceInfo>& list = device.input ? inputs : outputs;
        auto found = std::find_if(list.begin(), list.end(), [&](const AudioDeviceInfo& info) { return info.name == device.name; });
        QVERIFY2(found != list.end(), qPrintable(device.name));
        QCOMPARE(found->numberOfChannels, device.channels);
        QCOMPARE(found->isDefault, device.isDefault);
        QCOMPARE(found->isLoopback, false);
        QCOMPARE(found->hostApi, QStringLiteral("ALSA"));
        QCOMPARE(found->minimumBufferSizeInFrames, quint64(64));
        // Every device reports the same buffer range, 64 to 16384 frames.
        QCOMPARE(found->maximumBufferSizeInFrames, quint64(16384));
        QCOMPARE(manager.deviceSampleRate(device.name, device.input), double(device.rate));
    }
    // The rate lookup is case-sensitive: an unknown spelling gives 0, not the rate of Mic44.
    QCOMPARE(manager.deviceSampleRate(QStringLiteral("mic44"), true), 0.0);
}

void TestPortAudioBackend::capturesTheRequestedChannelsExactly_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<int>("framesPerBuffer");

    // framesPerBuffer = rate * milliseconds / 1000: 48000 * 20 / 1000 = 960, 48000 * 10 / 1000 =
    // 480, 44100 * 20 / 1000 = 882.
    QTest::newRow("3,1 of four at 48000") << "Mic48x4" << QList<int> { 3, 1 } << 20 << 960;
    // An empty channel list opens every channel in device order. The test builds that order 0..n-1
    // itself below.
    QTest::newRow("all four") << "Mic48x4" << QList<int> {} << 10 << 480;
    QTest::newRow("one inner channel") << "Mic48x4" << QList<int> { 2 } << 20 << 960;
    QTest::newRow("swapped pair at 44100") << "Mic44" << QList<int> { 1, 0 } << 20 << 882;
    QTest::newRow("stereo at 48000") << "Mic48" << QList<int> { 0, 1 } << 10 << 480;
    QTest::newRow("every channel of 72") << "Wide72" << QList<int> {} << 20 << 882;
}

void TestPortAudioBackend::capturesTheRequestedChannelsExactly()
{
    QFETCH(QString, device);
    QFETCH(QList<int>, channels);
    QFETCH(int, milliseconds);
    QFETCH(int, framesPerBuffer);

    const ODTestAudioDevice spec = m_devices->device(device);
    QList<int> expectedOrder = channels;
    if (expectedOrder.isEmpty()) {
        for (int channel = 0; channel < spec.channels; ++channel)
            expectedOrder << channel;
    }

    ODLogCapture log;
    ChunkSink sink;
    PortAudioInterfaceManager manager(&sink);
    // createAudioInput returns an object on failure too. A failed open shows up as isErrorRaised,
    // as refusesWhatCannotBeOpened checks.
    std::unique_ptr<IAudioInput> input(manager.createAudioInput(device, milliseconds, channels));
    QVERIFY2(!input->isErrorRaised(), qPrintable(errorText(*input)));
    // The manager keeps the input registered under the device name until the input is destroyed.
    QCOMPARE(manager.getAudioInput(device), input.get());
    auto* portAudioInput = qobject_cast<PortAudioInput*>(input.get());
    QVERIFY(portAudioInput);
    QCOMPARE(portAudioInput->getBufferSizeInFrames(), framesPerBuffer);
    QCOMPARE(portAudioInput->getChannelMap(), expectedOrder);
    QCOMPARE(portAudioInput->getOpenedChannelCount(), expectedOrder.size());
    // Room for as many frames per channel with many channels as with eight.
    QCOMPARE(portAudioInput->getCaptureBufferSamples(), std::max(524288, int(expectedOrder.size()) * 65536));
    QVERIFY(log.contains(QStringLiteral("PortAudio sampleRate confirmation: %1").arg(spec.rate)));

    // Half a second of frames. The 30 s timeout leaves room for real-time pacing on a slow
    // machine.
    const size_t wanted = static_cast<size_t>(spec.rate / 2);
    QTRY_VERIFY_WITH_TIMEOUT(sink.frames() >= wanted, 30000);
    // Stopped before checking, so no chunk is appended while samples are compared. Destroying the
    // input also unregisters it.
    input.reset();
    QVERIFY(!manager.getAudioInput(device));

    QCOMPARE(sink.lastDevice, device);
    // QTRY runs this thread's event loop; chunks must arrive here and nowhere else.
    QCOMPARE(sink.chunksOnOtherThreads.load(), 0);
    QCOMPARE(sink.rate, double(spec.rate));
    QCOMPARE(sink.channels, expectedOrder.size());
    QVERIFY(sink.config);
    for (quint64 frames : sink.chunkFrames)
        QVERIFY2(frames >= 1 && frames <= 512, qPrintable(QString::number(frames)));

    // Frame for frame, the channels asked for in the order asked for, from
    // the start of the device's file.
    const std::vector<short> file = odSamples(odReadFile(m_devices->infilePath(device)));
    const size_t fileFrames = file.size() / static_cast<size_t>(spec.channels);
    const size_t opened = static_cast<size_t>(expectedOrder.size());
    for (size_t frame = 0; frame < sink.frames(); ++frame) {
        for (size_t position = 0; position < opened; ++position) {
            // frame % fileFrames expects a capture that runs past the end of the device's file to
            // continue from the file's first frame.
            const short expected = file[(frame % fileFrames) * static_cast<size_t>(spec.channels)
                + static_cast<size_t>(expectedOrder[static_cast<int>(position)])];
            const short got = sink.samples[frame * opened + position];
            // Stops at the first wrong sample and reports its frame, position and both values.
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("frame %1 position %2: %3 instead of %4").arg(frame).arg(position).arg(got).arg(expected)));
        }
    }
}

void TestPortAudioBackend::refusesWhatCannotBeOpened_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logLine");

    const QString notFound = QStringLiteral("Failed to open input device | Could not find the input device - it may have been removed from the system");
    const QString badChannel = QStringLiteral("Failed to open input device | Invalid channel index to open");
    QTest::newRow("name in another case") << "mic48x4" << QList<int> { 0 } << notFound << QString();
    QTest::newRow("no such device") << "Studio" << QList<int> {} << notFound << QString();
    // Spk44 has no input side, so looking it up as an input gives the not-found error.
    QTest::newRow("output-only device") << "Spk44" << QList<int> {} << notFound << QString();
    // Only the channel rows log a line naming the channel. An empty logLine skips the log check.
    QTest::newRow("channel past the last") << "Mic48x4" << QList<int> { 1, 4 } << badChannel
                                           << "Channel 4 is not valid for device Mic48x4";
    QTest::newRow("negative channel") << "Mic44" << QList<int> { -1 } << badChannel
                                      << "Channel -1 is not valid for device Mic44";
}

void TestPortAudioBackend::refusesWhatCannotBeOpened()
{
    QFETCH(QString, device);
    QFETCH(QList<int>, channels);
    QFETCH(QString, error);
    QFETCH(QString, logLine);

    ODLogCapture log;
    ChunkSink sink;
    PortAudioInterfaceManager manager(&sink);
    // Kept as a raw pointer because the failed input still exists and is still registered, and the
    // slot deletes it itself.
    IAudioInput* input = manager.createAudioInput(device, 20, channels);
    QVERIFY(input);
    QVERIFY(input->isErrorRaised());
    QCOMPARE(errorText(*input), error);
    if (!logLine.isEmpty())
        QVERIFY(log.contains(logLine));
    // Kept in the map like any other input until it is deleted.
    QCOMPARE(manager.getAudioInput(device), input);
    delete input;
    QVERIFY(!manager.getAudioInput(device));
    QVERIFY(log.contains(QStringLiteral("handleAudioInputDeviceClosed (removing from m_audioInputMap): ") + device));
    // A failed input must never deliver; 100 ms of event processing would let a stray chunk reach
    // the sink.
    QTest::qWait(100);
    QVERIFY(sink.samples.empty());
}

void TestPortAudioBackend::handsOverInChunksAndRestartsAnOverfullBuffer()
{
    // Channel 1 of a stereo device: the stream carries both host channels and
    // the callback keeps channel 1. A buffer of 1000 ms keeps the device's
    // own first block a second away while the blocks below are handed in.
    ODLogCapture log;
    ChunkSink sink;
    PortAudioInterfaceManager manager(&sink);
    // A 1000 ms buffer at 44100 Hz is 44100 frames, so the device's first real callback stays
    // about a second away while the blocks are handed in directly.
    std::unique_ptr<IAudioInput> input(manager.createAudioInput(QStringLiteral("Mic44"), 1000, { 1 }));
    QVERIFY2(!input->isErrorRaised(), qPrintable(errorText(*input)));
    auto* portAudioInput = static_cast<PortAudioInput*>(input.get());
    // Two host channels are opened although only channel 1 was asked for.
    QCOMPARE(portAudioInput->getHostChannelCount(), 2);

    // Host channel 0 is a constant -1 that must never reach the sink. Channel 1 counts base, base
    // + 1, … and repeats every 1000 frames, so each sample's position can be checked.
    const auto block = [](unsigned long frames, short base) {
        std::vector<short> host(frames * 2);
        for (unsigned long frame = 0; frame < frames; ++frame) {
            host[frame * 2] = -1;
            host[frame * 2 + 1] = static_cast<short>(base + static_cast<short>(frame % 1000));
        }
        return host;
    };

    const std::vector<short> first = block(1500, 1);
    portAudioInput->handleAudioData(first.data(), 1500);
    // The callback's two halves, called directly: handleAudioData stores into the capture buffer,
    // and handleAudioDataOnOwnThread hands it to the sink.
    portAudioInput->handleAudioDataOnOwnThread();
    // 1500 frames in chunks of at most 512 frames: 512 + 512 + 476.
    QCOMPARE(sink.chunkFrames, (std::vector<quint64> { 512, 512, 476 }));
    QCOMPARE(sink.channels, 1);
    for (size_t frame = 0; frame < 1500; ++frame)
        QCOMPARE(sink.samples[frame], first[frame * 2 + 1]);

    // The owner falls behind: the second block does not fit behind the first,
    // which is dropped, and capture starts again at the front.
    sink.samples.clear();
    sink.chunkFrames.clear();
    // For one opened channel the buffer holds max(524288, 65536) = 524288 samples. One
    // 300000-sample block fits, but two together (600000) do not.
    const std::vector<short> older = block(300000, 2000);
    const std::vector<short> newer = block(300000, 5000);
    portAudioInput->handleAudioData(older.data(), 300000);
    portAudioInput->handleAudioData(newer.data(), 300000);
    QVERIFY(log.contains(QStringLiteral("Reached the end of our m_16bitCaptureBuffer - this isn't good. Let's just clear it and start again.")));
    portAudioInput->handleAudioDataOnOwnThread();
    // Only the newer block arrives, because the buffer was emptied before the block was stored.
    QCOMPARE(sink.samples.size(), size_t(300000));
    // newer[1] is channel 1 of the newer block's first frame, which starts at base 5000.
    QCOMPARE(sink.samples.front(), newer[1]);
    QCOMPARE(sink.samples.back(), newer.back());

    // A block larger than the whole buffer is cut to what fits.
    sink.samples.clear();
    const std::vector<short> huge = block(600000, 9000);
    // 600000 alone exceeds the buffer. Its first kCaptureBufferSamples frames are kept.
    portAudioInput->handleAudioData(huge.data(), 600000);
    QVERIFY(log.contains(QStringLiteral("Number of samples too big for our capture buffer, definitely not expected. Truncating input data.")));
    portAudioInput->handleAudioDataOnOwnThread();
    QCOMPARE(sink.samples.size(), size_t(PortAudioInput::kCaptureBufferSamples));
    // The last sample kept is channel 1 of frame kCaptureBufferSamples - 1.
    QCOMPARE(sink.samples.back(), huge[2 * (PortAudioInput::kCaptureBufferSamples - 1) + 1]);
}

void TestPortAudioBackend::handsOverOnTheOwnersThread()
{
    // The engine owns the backend on a thread of its own: the sink hears from
    // the input there, never on the library's callback thread.
    QThread engine;
    engine.setObjectName(QStringLiteral("broadcaster_thread"));
    engine.start();
    ChunkSink sink;
    // Chunks must arrive on the engine thread, so that thread becomes the sink's owner.
    sink.owner = &engine;
    QObject context;
    // With context living on the engine thread, the BlockingQueuedConnection lambdas run there.
    // The manager and input are created on that thread, and the test thread waits for each lambda
    // to finish.
    context.moveToThread(&engine);
    std::unique_ptr<PortAudioInterfaceManager> manager;
    IAudioInput* input = nullptr;
    QMetaObject::invokeMethod(&context, [&] {
        manager.reset(new PortAudioInterfaceManager(&sink));
        input = manager->createAudioInput(QStringLiteral("Mic48"), 10, {});
    }, Qt::BlockingQueuedConnection);
    QVERIFY(input);
    QVERIFY2(!input->isErrorRaised(), qPrintable(errorText(*input)));
    QTRY_VERIFY_WITH_TIMEOUT(sink.chunks.load() >= 50, 30000);
    // Input and manager are destroyed on the thread that created them, before that thread is
    // stopped.
    QMetaObject::invokeMethod(&context, [&] {
        delete input;
        manager.reset();
    }, Qt::BlockingQueuedConnection);
    engine.quit();
    QVERIFY(engine.wait(30000));
    QCOMPARE(sink.chunksOnOtherThreads.load(), 0);
    QCOMPARE(sink.lastDevice, QStringLiteral("Mic48"));
}

// A busy machine keeps an ordinary thread off the processor for longer than
// the device's buffer now and then, and each time the device overruns and
// that audio is lost: the capture callback's thread asks for real-time
// priority. A process that may not have it still captures, on an ordinary
// thread.
void TestPortAudioBackend::capturesOnARealTimeThreadWherePermitted()
{
    // Probed before any stream exists, so the expected count below matches what this process may
    // actually do.
    const bool permitted = mayUseRealTimePriority();
    qInfo() << "real-time priority permitted here:" << permitted;
    // No real-time thread before capture starts, so any later one belongs to the capture callback.
    QCOMPARE(realTimeThreads(), 0);

    ChunkSink sink;
    PortAudioInterfaceManager manager(&sink);
    std::unique_ptr<IAudioInput> input(manager.createAudioInput(QStringLiteral("Mic48"), 10, {}));
    QVERIFY2(!input->isErrorRaised(), qPrintable(errorText(*input)));
    QTRY_VERIFY_WITH_TIMEOUT(sink.chunks.load() >= 20, 30000);
    // Exactly one thread when permitted, none otherwise; chunks arrive either way.
    QCOMPARE(realTimeThreads(), permitted ? 1 : 0);

    input.reset();
    // Destroying the input ends its callback thread's real-time policy along with the stream.
    QCOMPARE(realTimeThreads(), 0);
}

void TestPortAudioBackend::playsOnTheChosenChannels_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("bufferFrames");
    QTest::addColumn<QList<int>>("map");

    // map gives, for each device channel, the stereo side played there, or -1 for silence; left 3
    // and right 0 give { 1, -1, -1, 0 }. A bufferFrames of 0 expects the default of 256.
    QTest::newRow("2 and 3 of four") << "Spk48x4" << 2 << 3 << 0 << QList<int> { -1, -1, 0, 1 };
    QTest::newRow("3 and 0 of four") << "Spk48x4" << 3 << 0 << 512 << QList<int> { 1, -1, -1, 0 };
    QTest::newRow("first two of four") << "Spk48x4" << 0 << 1 << 256 << QList<int> { 0, 1, -1, -1 };
    QTest::newRow("stereo swapped") << "Spk44" << 1 << 0 << 441 << QList<int> { 1, 0 };
}

void TestPortAudioBackend::playsOnTheChosenChannels()
{
    QFETCH(QString, device);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, bufferFrames);
    QFETCH(QList<int>, map);

    const ODTestAudioDevice spec = m_devices->device(device);
    QFile::remove(m_devices->outfilePath(device));
    ChunkSink sink;
    PortAudioInterfaceManager manager(&sink);
    std::unique_ptr<IAudioOutput> output(manager.createAudioOutput(device, left, right, bufferFrames));
    QVERIFY2(!output->isErrorRaised(), qPrintable(errorText(*output)));
    auto* portAudioOutput = static_cast<PortAudioOutput*>(output.get());
    QCOMPARE(portAudioOutput->getChannelMap(), map);
    QCOMPARE(portAudioOutput->getBufferSizeInFrames(), bufferFrames > 0 ? bufferFrames : 256);
    QCOMPARE(output->getNumberOfChannels(), 2);
    QCOMPARE(output->getSampleRate(), spec.rate);

    // One second: 600 Hz on the left, 1300 Hz on the right.
    const int frames = spec.rate;
    std::vector<short> stereo(static_cast<size_t>(frames) * 2);
    for (int frame = 0; frame < frames; ++frame) {
        // An amplitude of 12000 stays well inside the 16-bit range, so no sample is clipped.
        stereo[static_cast<size_t>(frame) * 2] = static_cast<short>(12000 * std::sin(2 * M_PI * 600 * frame / spec.rate));
        stereo[static_cast<size_t>(frame) * 2 + 1] = static_cast<short>(12000 * std::sin(2 * M_PI * 1300 * frame / spec.rate));
    }
    output->playAudioBuffer(stereo.data(), frames);
    // The queue reaches zero once the callback has taken everything. The 500 ms wait lets the last
    // blocks reach the device's file before the output closes.
    QTRY_COMPARE_WITH_TIMEOUT(portAudioOutput->queuedBytes(), qint64(0), 30000);
    QTest::qWait(500);
    output.reset();

    const std::vector<short> played = odSamples(odReadFile(m_devices->outfilePath(device)));
    QVERIFY(played.size() >= stereo.size());
    for (int channel = 0; channel < spec.channels; ++channel) {
        const int side = map[channel];
        if (side < 0) {
            QCOMPARE(odPeak(played, spec.channels, channel), 0);
            continue;
        }
        // The side's samples, in order, once, where the device plays it
        // (aligned on the first non-zero sample; what comes before is silence).
        const size_t stride = static_cast<size_t>(spec.channels);
        const size_t playedFrames = played.size() / stride;
        size_t at = 0;
        // at becomes the first non-zero frame on the device channel. from becomes the first
        // non-zero sample of the side, which is 1 for both tones since sin(0) is 0.
        while (at < playedFrames && played[at * stride + static_cast<size_t>(channel)] == 0)
            ++at;
        size_t from = 0;
        while (stereo[from * 2 + static_cast<size_t>(side)] == 0)
            ++from;
        size_t matched = from;
        // From there every sample must follow in order. matched reaching frames proves nothing was
        // lost or repeated before the file ended.
        for (; at < playedFrames && matched < static_cast<size_t>(frames); ++at, ++matched)
            QCOMPARE(played[at * stride + static_cast<size_t>(channel)], stereo[matched * 2 + static_cast<size_t>(side)]);
        QCOMPARE(matched, static_cast<size_t>(frames));
        const double frequency = odZeroCrossingHz(played, spec.channels, channel, spec.rate);
        QVERIFY2(std::abs(frequency - (side == 0 ? 600.0 : 1300.0)) < 5.0, qPrintable(QString::number(frequency)));
    }
}

void TestPortAudioBackend::playsSilenceWhenNothingIsPushed()
{
    const QString device = QStringLiteral("Spk44");
    QFile::remove(m_devices->outfilePath(device));
    // No sink: an output stream works without one.
    PortAudioInterfaceManager manager(nullptr);
    std::unique_ptr<PortAudioOutput> output(
        static_cast<PortAudioOutput*>(manager.createAudioOutput(device, 0, 1, 256)));
    QVERIFY2(!output->isErrorRaised(), qPrintable(errorText(*output)));

    // A quarter second of a steady non-zero level, then nothing for a while.
    const int frames = 44100 / 4;
    // 11025 frames of stereo, 22050 samples all set to 7777.
    std::vector<short> burst(static_cast<size_t>(frames) * 2, 7777);
    output->playAudioBuffer(burst.data(), frames);
    QTRY_COMPARE_WITH_TIMEOUT(output->queuedBytes(), qint64(0), 30000);
    // 1.5 s after the queue empties, so the device keeps writing silence behind the burst.
    QTest::qWait(1500);
    output.reset();

    // The burst is heard once; before and after it only silence.
    const std::vector<short> played = odSamples(odReadFile(m_devices->outfilePath(device)));
    // At least one second of stereo at 44100 Hz in the file.
    QVERIFY2(played.size() >= static_cast<size_t>(44100 * 2), qPrintable(QString::number(played.size())));
    size_t loud = 0;
    size_t firstLoud = played.size();
    size_t lastLoud = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        if (played[i] == 0)
            continue;
        QCOMPARE(played[i], short(7777));
        ++loud;
        firstLoud = std::min(firstLoud, i);
        lastLoud = i;
    }
    QCOMPARE(loud, burst.size());
    // With the count equal to the burst and the span from first to last loud sample equal to it
    // too, the burst played once, in one piece, with no zero inside.
    QCOMPARE(lastLoud - firstLoud + 1, burst.size());
    QVERIFY(played.size() - lastLoud > 44100); // a second of silence after it
}

void TestPortAudioBackend::resetDropsWhatIsQueued()
{
    const QString device = QStringLiteral("Spk44");
    QFile::remove(m_devices->outfilePath(device));
    ODLogCapture log;
    PortAudioInterfaceManager manager(nullptr);
    std::unique_ptr<PortAudioOutput> output(
        static_cast<PortAudioOutput*>(manager.createAudioOutput(device, 0, 1, 256)));
    QVERIFY2(!output->isErrorRaised(), qPrintable(errorText(*output)));

    // Two seconds queued and dropped at once; then a short marker.
    std::vector<short> old(44100 * 2 * 2, 1111);
    output->playAudioBuffer(old.data(), 44100 * 2);
    // Called straight after the push, so almost nothing has been taken yet.
    output->reset();
    QVERIFY(log.contains(QStringLiteral("PortAudioOutput::reset()")));
    QCOMPARE(output->queuedBytes(), qint64(0));
    std::vector<short> marker(4410 * 2, 2222);
    output->playAudioBuffer(marker.data(), 4410);
    QTRY_COMPARE_WITH_TIMEOUT(output->queuedBytes(), qint64(0), 30000);
    QTest::qWait(500);
    output.reset();

    const std::vector<short> played = odSamples(odReadFile(m_devices->outfilePath(device)));
    const auto count = [&](short value) { return size_t(std::count(played.begin(), played.end(), value)); };
    QCOMPARE(count(2222), marker.size());
    // At most what one callback could take between the push and the reset.
    QVERIFY2(count(1111) <= size_t(44100 / 2), qPrintable(QString::number(count(1111))));
}

void TestPortAudioBackend::defaultOutputSwitchNeedsAnOpenInput()
{
    ODLogCapture log;
    ChunkSink sink;
    PortAudioInterfaceManager manager(&sink);
    // Mic44 is not yet open as an input, so the request is refused and logged without switching.
    manager.setSystemDefaultOutputDevice(QStringLiteral("Mic44"));
    QVERIFY(log.contains(QStringLiteral("No currently open input device matching Mic44, cannot set system output device")));
    QVERIFY(!log.contains(QStringLiteral("Will setSystemDefaultOutputDevice")));

    std::unique_ptr<IAudioInput> input(manager.createAudioInput(QStringLiteral("Mic44"), 20, {}));
    QVERIFY2(!input->isErrorRaised(), qPrintable(errorText(*input)));
    // Once Mic44 is open, the input reports a positive device id, and the same request now goes
    // ahead.
    QVERIFY(static_cast<PortAudioInput*>(input.get())->coreAudioDeviceID() > 0);
    manager.setSystemDefaultOutputDevice(QStringLiteral("Mic44"));
    QVERIFY(log.contains(QStringLiteral("Will setSystemDefaultOutputDevice to device: Mic44")));
    manager.resetSystemDefaultOutputDevice();
    QVERIFY(log.contains(QStringLiteral("Will resetSystemDefaultOutputDevice()")));
}

void TestPortAudioBackend::reloadSeesDevicesAddedSince()
{
    ChunkSink sink;
    PortAudioInterfaceManager manager(&sink);
    QList<AudioDeviceInfo> before;
    manager.getInputDevices(before);

    // A device plugged in while the backend runs.
    ODTestAudioDevices plugged(m_environment->root() + QStringLiteral("/audio-later"));
    QList<ODTestAudioDevice> devices = ODTestAudioDevices::standardDevices();
    devices << ODTestAudioDevice { QStringLiteral("Late44"), 44100, 1, { 440 }, false };
    QVERIFY2(plugged.create(devices, 1.0), qPrintable(plugged.errorString()));
    // The process sees the new configuration only for reloadDevices and then switches back, so
    // later slots find the original devices.
    plugged.applyToThisProcess();
    manager.reloadDevices();
    m_devices->applyToThisProcess();

    QVERIFY(manager.isInitialized());
    QCOMPARE(sink.devicesChanged, 1);
    QList<AudioDeviceInfo> after;
    manager.getInputDevices(after);
    QStringList names;
    for (const AudioDeviceInfo& info : after)
        names << info.name;
    QVERIFY2(names.contains(QStringLiteral("Late44")), qPrintable(names.join(',')));
    QVERIFY(!names.contains(QStringLiteral("Wide72")));
    // Before the reload there were 6 inputs. Duplex48 and Wide72 are gone and Late44 is added: 6 -
    // 2 + 1 = 5.
    QCOMPARE(after.size(), before.size() - 2 + 1);
}

QTEST_GUILESS_MAIN(TestPortAudioBackend)
#include "tst_portaudiobackend.moc"
