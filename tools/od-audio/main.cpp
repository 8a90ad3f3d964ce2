// od-audio: the device layer from the command line.
//
//   od-audio --list
//       one line per device: direction, name, channels, default rate, default
//       flag, separated by tabs
//   od-audio --capture DEVICE [--channels 3,1] [--ms 20] --seconds S --out FILE.wav
//       the captured chunks, in the interleaved order of the channels asked for
//   od-audio --play DEVICE [--left 0] [--right 1] --in FILE.wav
//       a stereo (or mono) file on two channels of an output device, resampled
//       to the device's rate when it differs
//
// Exit status 0 on success, 1 when the device cannot be used, 2 on bad use.

#include "audio/iaudioinput.h"
#include "audio/iaudionotificationsink.h"
#include "audio/odaudiotypes.h"
#include "audio/portaudioinput.h"
#include "audio/portaudiointerfacemanager.h"
#include "audio/portaudiooutput.h"
#include "audio/samplerateconverter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Returns one stream on standard output, built on first use and shared by list, capture and play
// for their results; each line ends with Qt::endl, which also flushes it.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Same as out() but on standard error; every failure message in this file goes through it, so
// results and errors can be redirected apart.
QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Collects what the input hands over, the way the engine receives it.
class CaptureSink : public IAudioNotificationSink
{
public:
    // Device list changes are ignored: a capture run keeps the device it opened.
    void availableDevicesChanged() override { }
    // Each call counts one chunk, keeps the largest frame count seen, overwrites channels and rate
    // with those of this buffer, and appends all its interleaved samples, so samples holds the
    // chunks in arrival order.
    void handleAudioInput(ODAudioBuffer& buffer, const QString& deviceName) override
    {
        Q_UNUSED(deviceName)
        ++chunks;
        largestChunk = std::max<quint64>(largestChunk, buffer.getNumberOfFrames());
        channels = buffer.getNumberOfChannels();
        rate = static_cast<int>(buffer.getSampleRate());
        samples.insert(samples.end(), buffer.getData(), buffer.getData() + buffer.getNumberOfSamples());
    }

    // Grows until capture resets the input; capture compares its size, in samples rather than
    // frames, against the wanted total.
    std::vector<short> samples;
    int chunks = 0;
    quint64 largestChunk = 0;
    int channels = 0;
    int rate = 0;
};

// Prints the user-facing reason and the technical one on a single line, separated by a colon.
void reportError(const ODAudioErrorReporter& reporter)
{
    QString userFriendly;
    QString technical;
    reporter.getReasonForLastError(userFriendly, technical);
    err() << "error: " << userFriendly << ": " << technical << Qt::endl;
}

// The manager gets no sink because listing needs no notifications; an uninitialised library gives
// exit status 1 before any device is queried.
int list()
{
    PortAudioInterfaceManager manager(nullptr);
    if (!manager.isInitialized()) {
        err() << "error: the audio library could not be initialised" << Qt::endl;
        return 1;
    }
    QList<AudioDeviceInfo> inputs;
    QList<AudioDeviceInfo> outputs;
    manager.getInputDevices(inputs);
    manager.getOutputDevices(outputs);
    // Prints one tab-separated line per device; the default rate is asked of the manager by name,
    // with the input flag telling it which direction to look in.
    const auto print = [&](const char* direction, const QList<AudioDeviceInfo>& devices, bool input) {
        for (const AudioDeviceInfo& device : devices) {
            out() << direction << '\t' << device.name << '\t' << device.numberOfChannels << '\t'
                  << manager.deviceSampleRate(device.name, input) << '\t' << (device.isDefault ? "default" : "-")
                  << Qt::endl;
        }
    };
    print("input", inputs, true);
    print("output", outputs, false);
    return 0;
}

// Empty text gives an empty list and succeeds, which the help text describes as all channels.
// Parts are trimmed, so "3, 1" gives [3, 1], while "3,,1" or a trailing comma fails because the
// empty part does not convert.
bool parseChannels(const QString& text, QList<int>& channels)
{
    channels.clear();
    if (text.isEmpty())
        return true;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int channel = part.trimmed().toInt(&ok);
        if (!ok)
            return false;
        channels << channel;
    }
    return true;
}

// Writes 16-bit PCM WAV. Frames are samples divided by channels, so channels must be nonzero;
// 192000 samples on 2 channels give 96000 frames. The file is closed even after a short write, and
// success needs both a full write and a clean close.
bool writeWav(const QString& path, const std::vector<short>& samples, int rate, int channels)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool ok = sf_writef_short(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

int capture(const QString& deviceName, const QList<int>& channels, int milliseconds, double seconds,
    const QString& path)
{
    CaptureSink sink;
    PortAudioInterfaceManager manager(&sink);
    // The error state is checked before anything else is read from the input.
    std::unique_ptr<IAudioInput> input(manager.createAudioInput(deviceName, milliseconds, channels));
    if (input->isErrorRaised()) {
        reportError(*input);
        return 1;
    }
    // The rate and the opened channel count are read through the PortAudioInput type.
    auto* portAudioInput = static_cast<PortAudioInput*>(input.get());
    const int rate = static_cast<int>(portAudioInput->getSampleRate());
    const int opened = portAudioInput->getOpenedChannelCount();
    // Counted in samples, not frames: 2 seconds at 48000 Hz on 2 opened channels is 96000 frames,
    // or 192000 samples; seconds times rate is truncated first.
    const size_t wanted = static_cast<size_t>(seconds * rate) * static_cast<size_t>(opened);

    // Paced devices deliver in real time; a generous limit catches one that
    // stopped delivering.
    QElapsedTimer clock;
    clock.start();
    // Three times the requested duration plus ten seconds: 2 seconds gives 16000 ms.
    const qint64 limitMs = static_cast<qint64>(seconds * 3000) + 10000;
    // Each pass runs a nested event loop for 20 ms, so anything delivered through this thread's
    // event queue can reach the sink while the loop waits.
    while (sink.samples.size() < wanted && clock.elapsed() < limitMs) {
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
    }
    // Destroying the input stops delivery before the sample vector is checked, trimmed and
    // written.
    input.reset();

    // The shortfall is reported in frames by dividing both counts by the opened channel count.
    if (sink.samples.size() < wanted) {
        err() << "error: the device delivered " << sink.samples.size() / static_cast<size_t>(opened) << " of "
              << wanted / static_cast<size_t>(opened) << " frames" << Qt::endl;
        return 1;
    }
    // The last chunk usually overshoots; trimming makes the file exactly the requested length.
    sink.samples.resize(wanted);
    if (!writeWav(path, sink.samples, rate, opened)) {
        err() << "error: cannot write " << path << Qt::endl;
        return 1;
    }
    out() << "captured " << wanted / static_cast<size_t>(opened) << " frames of " << opened << " channels at " << rate
          << " Hz in " << sink.chunks << " chunks, the largest " << sink.largestChunk << " frames" << Qt::endl;
    return 0;
}

// Keeps the first two channels of any file and duplicates mono: a frame (a, b, c) becomes (a, b)
// and (a) becomes (a, a). It fails when the file cannot be opened, has no channels or reports a
// read error, and uses the frame count actually read.
bool readStereo(const QString& path, std::vector<short>& stereo, int& rate)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file)
        return false;
    std::vector<short> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t frames = sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    if (info.channels < 1 || frames < 0)
        return false;
    rate = info.samplerate;
    stereo.resize(static_cast<size_t>(frames) * 2);
    for (sf_count_t frame = 0; frame < frames; ++frame) {
        const short* in = samples.data() + frame * info.channels;
        stereo[static_cast<size_t>(frame) * 2] = in[0];
        stereo[static_cast<size_t>(frame) * 2 + 1] = info.channels > 1 ? in[1] : in[0];
    }
    return true;
}

int play(const QString& deviceName, int left, int right, const QString& path)
{
    std::vector<short> stereo;
    int fileRate = 0;
    if (!readStereo(path, stereo, fileRate)) {
        err() << "error: cannot read " << path << Qt::endl;
        return 1;
    }
    PortAudioInterfaceManager manager(nullptr);
    // The downcast gives access to getSampleRate, queuedBytes and getBufferSizeInFrames used
    // below.
    std::unique_ptr<PortAudioOutput> output(
        static_cast<PortAudioOutput*>(manager.createAudioOutput(deviceName, left, right, 0)));
    if (output->isErrorRaised()) {
        reportError(*output);
        return 1;
    }
    const int rate = output->getSampleRate();
    // Conversion runs only when the rates differ and there is something to convert; the converter
    // is set up for two interleaved channels.
    if (rate != fileRate && !stereo.empty()) {
        SampleRateConverter converter;
        converter.reset(fileRate, rate, 2);
        std::vector<short> converted;
        std::vector<short> piece(1024768);
        constexpr unsigned long kSlice = 44100;
        // The input goes through in slices of 44100 frames: 100000 frames are converted as 44100,
        // 44100 and 11800. Each slice's produced frames, two shorts apiece, are appended in order.
        for (size_t frame = 0; frame < stereo.size() / 2; frame += kSlice) {
            const unsigned long frames = std::min<unsigned long>(kSlice, stereo.size() / 2 - frame);
            unsigned long produced = 0;
            converter.convert(stereo.data() + frame * 2, piece.data(), frames, produced);
            converted.insert(converted.end(), piece.begin(), piece.begin() + static_cast<long>(produced * 2));
        }
        stereo.swap(converted);
    }

    // Keep the ring half full, as the engine's steady pushes would.
    const size_t frames = stereo.size() / 2;
    // A threshold in bytes, compared against queuedBytes, so refills start once the ring is below
    // half.
    const qint64 refillBelow = PortAudioOutput::kRingBytes / 2;
    size_t pushed = 0;
    QElapsedTimer clock;
    clock.start();
    // Three times the playing time plus ten seconds: 96000 frames at 48000 Hz give 6000 + 10000 =
    // 16000 ms.
    const qint64 limitMs = static_cast<qint64>(frames) * 3000 / rate + 10000;
    // The loop ends once everything has been pushed and the ring has drained, or when the time
    // limit passes.
    while ((pushed < frames || output->queuedBytes() > 0) && clock.elapsed() < limitMs) {
        if (pushed < frames && output->queuedBytes() < refillBelow) {
            // At most a quarter second per push, 12000 frames at 48000 Hz; the continue skips the
            // sleep so pushes follow one another until the ring reaches the threshold.
            const size_t piece = std::min<size_t>(frames - pushed, static_cast<size_t>(rate / 4));
            output->playAudioBuffer(stereo.data() + pushed * 2, static_cast<int>(piece));
            pushed += piece;
            continue;
        }
        QThread::msleep(20);
    }
    // Data still queued here means the loop ended on the time limit.
    if (output->queuedBytes() > 0) {
        err() << "error: the device stopped playing" << Qt::endl;
        return 1;
    }
    // What left the ring is still in the device's buffer; the library drops
    // it at stop rather than playing it out.
    QThread::msleep(static_cast<unsigned long>(300 + 2000LL * output->getBufferSizeInFrames() / rate));
    output.reset();
    out() << "played " << frames << " frames at " << rate << " Hz on channels " << left << " and " << right << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before parsing and before capture runs its event loops.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("od-audio"));
    // Registers the audio types with Qt's meta-type system before any device object is created.
    ODRegisterAudioMetaTypes();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists audio devices, captures from one or plays on one."));
    parser.addHelpOption();
    parser.addOptions({
        { QStringLiteral("list"), QStringLiteral("List the devices.") },
        { QStringLiteral("capture"), QStringLiteral("Capture from an input device."), QStringLiteral("device") },
        { QStringLiteral("channels"), QStringLiteral("Device channels to capture, in order (all when left out)."),
            QStringLiteral("list") },
        { QStringLiteral("ms"), QStringLiteral("Buffer size in milliseconds."), QStringLiteral("ms"),
            QStringLiteral("20") },
        { QStringLiteral("seconds"), QStringLiteral("Seconds to capture."), QStringLiteral("seconds"),
            QStringLiteral("2") },
        { QStringLiteral("out"), QStringLiteral("WAV file to write."), QStringLiteral("file") },
        { QStringLiteral("play"), QStringLiteral("Play on an output device."), QStringLiteral("device") },
        { QStringLiteral("left"), QStringLiteral("Device channel of the left side."), QStringLiteral("channel"),
            QStringLiteral("0") },
        { QStringLiteral("right"), QStringLiteral("Device channel of the right side."), QStringLiteral("channel"),
            QStringLiteral("1") },
        { QStringLiteral("in"), QStringLiteral("WAV file to play."), QStringLiteral("file") },
    });
    parser.process(app);

    // Exactly one mode must be given; zero or several give exit status 2.
    const int modes = int(parser.isSet(QStringLiteral("list"))) + int(parser.isSet(QStringLiteral("capture")))
        + int(parser.isSet(QStringLiteral("play")));
    if (modes != 1) {
        err() << "error: give one of --list, --capture or --play" << Qt::endl;
        return 2;
    }
    // Listing ignores every other option.
    if (parser.isSet(QStringLiteral("list")))
        return list();

    if (parser.isSet(QStringLiteral("capture"))) {
        QList<int> channels;
        bool msOk = false;
        bool secondsOk = false;
        const int milliseconds = parser.value(QStringLiteral("ms")).toInt(&msOk);
        const double seconds = parser.value(QStringLiteral("seconds")).toDouble(&secondsOk);
        // Capture needs a positive --ms and --seconds and a nonempty --out; an empty --channels
        // passes as an empty list.
        if (!parseChannels(parser.value(QStringLiteral("channels")), channels) || !msOk || milliseconds <= 0
            || !secondsOk || seconds <= 0 || parser.value(QStringLiteral("out")).isEmpty()) {
            err() << "error: --capture needs --channels as numbers, a positive --ms and --seconds, and --out"
                  << Qt::endl;
            return 2;
        }
        return capture(parser.value(QStringLiteral("capture")), channels, milliseconds, seconds,
            parser.value(QStringLiteral("out")));
    }

    // Only --play can be set here, since exactly one mode was given and the other two have
    // returned.
    bool leftOk = false;
    bool rightOk = false;
    const int left = parser.value(QStringLiteral("left")).toInt(&leftOk);
    const int right = parser.value(QStringLiteral("right")).toInt(&rightOk);
    if (!leftOk || !rightOk || parser.value(QStringLiteral("in")).isEmpty()) {
        err() << "error: --play needs numeric --left and --right, and --in" << Qt::endl;
        return 2;
    }
    return play(parser.value(QStringLiteral("play")), left, right, parser.value(QStringLiteral("in")));
}
