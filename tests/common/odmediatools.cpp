/*
 * Helpers for audio tests. They synthesize interleaved 16-bit stereo PCM at 44100 Hz, run ffmpeg,
 * ffprobe and sox as child processes, and measure decoded PCM by level, peak and zero-crossing
 * frequency. Every external run goes through odRunMediaTool, whose ODMediaRun reports whether the
 * tool ran, its exit code and its output. odRunProgram turns that into a null array on failure and
 * a non-null one on success, and odRunFfmpeg and odRunSox test the result with isNull. The PCM
 * helpers take a channel count and a channel index into interleaved frames, and they read samples
 * in the machine's byte order.
 */
#include "odmediatools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <QDebug>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Sample rate of the PCM made by odToneS16 and odNoiseS16.
constexpr int kRate = 44100;

qint16 sampleAt(const QByteArray& s16, int index)
{
    qint16 value;
    // memcpy reads the sample without assuming the byte array is 2-byte aligned.
    std::memcpy(&value, s16.constData() + 2 * index, sizeof value);
    return value;
}

} // namespace

QByteArray odToneS16(double seconds, double leftHz, double rightHz, double amplitude)
{
    // For example, 0.5 s gives 22050 frames of 4 bytes each (two channels of two bytes), 88200
    // bytes in all.
    const int frames = static_cast<int>(std::lround(seconds * kRate));
    QByteArray data(frames * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(data.data());
    // amplitude is a fraction of full scale: 1.0 peaks at ±32767.
    const double scale = amplitude * 32767.0;
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = static_cast<qint16>(std::lround(scale * std::sin(2.0 * M_PI * leftHz * i / kRate)));
        out[2 * i + 1] = static_cast<qint16>(std::lround(scale * std::sin(2.0 * M_PI * rightHz * i / kRate)));
    }
    return data;
}

QByteArray odNoiseS16(double seconds, quint32 seed, double amplitude)
{
    const int samples = 2 * static_cast<int>(std::lround(seconds * kRate));
    QByteArray data(samples * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(data.data());
    // A given seed produces the same noise on every run, with samples drawn uniformly from [-peak,
    // peak].
    std::mt19937 generator(seed);
    const int peak = static_cast<int>(amplitude * 32767.0);
    std::uniform_int_distribution<int> distribution(-peak, peak);
    for (int i = 0; i < samples; ++i)
        out[i] = static_cast<qint16>(distribution(generator));
    return data;
}

bool odWriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // Truncate drops earlier content, and flush makes a failed write show up in the result.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size() && file.flush();
}

ODMediaRun odRunMediaTool(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    ODMediaRun run;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return run;
    // The input is written whole, then the write channel is closed so the tool sees end of input,
    // even when there is no input.
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    // Generous: the suite runs these while other tests load the machine.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.ran = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

QJsonObject odProbe(const QString& path)
{
    const ODMediaRun run = odRunMediaTool(QStringLiteral("ffprobe"),
                                          {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    // A failed probe gives an empty object, so odProbeAudioStream then finds no stream either.
    if (!run.ran || run.exitCode != 0)
        return {};
    return QJsonDocument::fromJson(run.output).object();
}

QJsonObject odProbeAudioStream(const QString& path)
{
    const QJsonArray streams = odProbe(path).value(QStringLiteral("streams")).toArray();
    for (const QJsonValue& stream : streams) {
        // The first stream whose codec_type is "audio" is returned.
        if (stream.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String("audio"))
            return stream.toObject();
    }
    return {};
}

ODMediaRun odDecodeToS16(const QString& path, int sampleRate, int channels)
{
    QStringList arguments{"-v", "error", "-nostdin", "-i", path};
    // A rate or channel count of zero or less keeps the source's own value.
    if (sampleRate > 0)
        arguments << QStringLiteral("-ar") << QString::number(sampleRate);
    if (channels > 0)
        arguments << QStringLiteral("-ac") << QString::number(channels);
    // "-" sends the raw little-endian PCM to stdout, where it ends up in run.output.
    return odRunMediaTool(QStringLiteral("ffmpeg"), arguments << "-f" << "s16le" << "-");
}

double odZeroCrossingHz(const QByteArray& s16, int channels, int channel, int sampleRate)
{
    // A crossing counts only once the signal is clearly on the other side
    // (1% of full scale), so coding noise around silence adds none; and the
    // rate is measured from the first crossing to the last, so the silence
    // that encoders put before and after the audio does not dilute it.
    constexpr int kThreshold = 328;
    // Trailing bytes that do not fill a whole frame are ignored.
    const int frames = s16.size() / (2 * channels);
    int crossings = 0;
    int first = -1;
    int last = -1;
    int side = 0; // -1 below, +1 above, 0 not yet known
    for (int i = 0; i < frames; ++i) {
        const int value = sampleAt(s16, i * channels + channel);
        const int now = value > kThreshold ? 1 : (value < -kThreshold ? -1 : 0);
        if (now == 0 || now == side)
            continue;
        // The first definite side only sets the starting point; each later change of side counts
        // as one crossing.
        if (side != 0) {
            ++crossings;
            if (first < 0)
                first = i;
            last = i;
        }
        side = now;
    }
    if (crossings < 3 || last <= first)
        return 0.0;
    // There are two crossings per period. For example, with a 440 Hz tone at 44100 Hz, 881
    // crossings span 880 half periods over 44100 frames, giving 880/2*44100/44100 = 440 Hz.
    return (crossings - 1) / 2.0 * sampleRate / (last - first);
}

QByteArray odMiddleS16(const QByteArray& s16, int channels)
{
    const int frameBytes = 2 * channels;
    const int frames = s16.size() / frameBytes;
    // Keeps the middle half. For 1000 stereo frames it starts at frame 250 (byte 1000) and takes
    // 500 frames (2000 bytes).
    return s16.mid(frames / 4 * frameBytes, frames / 2 * frameBytes);
}

double odRms(const QByteArray& s16, int channels, int channel)
{
    const int frames = s16.size() / (2 * channels);
    if (frames < 1)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < frames; ++i) {
        // The RMS is in raw sample units of the chosen channel.
        const double value = sampleAt(s16, i * channels + channel);
        sum += value * value;
    }
    return std::sqrt(sum / frames);
}

bool odMakeAudioFile(const QString& path, double seconds, const QMap<QString, QString>& tags, const QString& format,
                     const QStringList& extraArguments)
{
    QStringList arguments;
    // QMap iterates by key, so the metadata arguments come in sorted key order.
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        arguments << QStringLiteral("-metadata") << it.key() + QLatin1Char('=') + it.value();
    arguments << extraArguments;
    if (!format.isEmpty())
        arguments << QStringLiteral("-f") << format;
    // Tags, extra arguments and -f are output options, so odMakeTone places them before the path.
    return odMakeTone(path, QStringLiteral("sine=frequency=440"), 44100, 2, seconds, arguments);
}

double odProbeDuration(const QString& path)
{
    const ODMediaRun run = odRunMediaTool(QStringLiteral("ffprobe"),
                                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                           QStringLiteral("format=duration"), QStringLiteral("-of"),
                                           QStringLiteral("csv=p=0"), path});
    bool ok = false;
    const double duration = run.output.trimmed().toDouble(&ok);
    // Returns -1 when the tool failed or did not print a number.
    return run.ran && run.exitCode == 0 && ok ? duration : -1;
}

QByteArray odRunProgram(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    const ODMediaRun run = odRunMediaTool(program, arguments, input);
    if (!run.ran || run.exitCode != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed:" << run.errors;
        return {};
    }
    // A successful run with no output still returns a non-null empty array, unlike the null array
    // returned on failure.
    return run.output.isNull() ? QByteArray("") : run.output;
}

std::vector<short> odSamples(const QByteArray& bytes)
{
    // An odd trailing byte is dropped.
    std::vector<short> samples(static_cast<size_t>(bytes.size()) / sizeof(short));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(short));
    return samples;
}

double odZeroCrossingHz(const std::vector<short>& samples, int channels, int channel, int sampleRate)
{
    // fromRawData wraps the vector's memory without copying it, and the wrapper is used only
    // during this call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(samples.data()),
                                                     static_cast<int>(samples.size() * sizeof(short)));
    return odZeroCrossingHz(bytes, channels, channel, sampleRate);
}

int odPeak(const std::vector<short>& samples, int channels, int channel)
{
    int peak = 0;
    for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += static_cast<size_t>(channels))
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

bool odRunFfmpeg(const QStringList& arguments)
{
    const QStringList all = QStringList{"-nostdin", "-v", "error", "-y"} + arguments;
    return !odRunProgram(QStringLiteral("ffmpeg"), all).isNull();
}

bool odRunSox(const QStringList& arguments)
{
    return !odRunProgram(QStringLiteral("sox"), arguments).isNull();
}

bool odMakeTone(const QString& path, const QString& source, int sampleRate, int channels, double seconds,
                const QStringList& extraArguments)
{
    const QString input = QStringLiteral("%1:sample_rate=%2:duration=%3")
                              .arg(source, QString::number(sampleRate), QString::number(seconds));
    return odRunFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), input,
                                   QStringLiteral("-ac"), QString::number(channels)}
                       + extraArguments + QStringList{path});
}

double odLevelDb(const QByteArray& s16, int channels, int channel)
{
    const double rms = odRms(s16, channels, channel);
    // The level is in dB relative to 32768. A full-scale sine (RMS about 23170) reads about -3 dB,
    // and silence gives minus infinity.
    return rms > 0 ? 20.0 * std::log10(rms / 32768.0) : -std::numeric_limits<double>::infinity();
}

double odToneFrequency(const QByteArray& s16, int sampleRate, int channels, double fromSeconds, double toSeconds,
                       int channel)
{
    const int frameBytes = 2 * channels;
    const qint64 frames = s16.size() / frameBytes;
    // The window is clamped to the data and made to end at or after its start. Out-of-range times
    // therefore give a shorter or empty window, which odZeroCrossingHz reports as 0.
    const qint64 from = qBound<qint64>(0, qint64(fromSeconds * sampleRate), frames);
    const qint64 to = qBound<qint64>(from, qint64(toSeconds * sampleRate), frames);
    return odZeroCrossingHz(s16.mid(int(from * frameBytes), int((to - from) * frameBytes)), channels, channel,
                            sampleRate);
}
