/*
 * Builds audio fixtures by running ffmpeg, ffprobe and sox as child processes through one runner.
 * The runner waits up to a minute for each process to start and again for it to finish, warns on
 * failure and captures standard output. odMakeAudioFile adds tags and a format to odMakeTone,
 * which feeds an lavfi source to odRunFfmpeg. odDecodeToS16 turns a file back into raw samples for
 * odLevelDb and odToneFrequency, and failures show as false, an empty array or -1.
 */
#include "odtestmedia.h"

#include <QDebug>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// ffmpeg and ffprobe are quick on these small files, but a loaded machine
// running tests in parallel can stall them for a while.
constexpr int kToolTimeoutMs = 60000;

// Separate channels keep standard output free for data, whether samples or a probed value, while
// standard error supplies the warning text. A timeout kills and reaps the tool; a crash or
// non-zero exit returns false even though the output was already stored.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(kToolTimeoutMs) || !process.waitForFinished(kToolTimeoutMs)) {
        qWarning().noquote() << program << "did not run:" << process.errorString();
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed:"
                             << QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

bool odRunFfmpeg(const QStringList& arguments)
{
    // These options come before the caller's arguments: -nostdin keeps ffmpeg off the test's
    // input, -v error silences progress, and -y overwrites the output.
    return runTool(QStringLiteral("ffmpeg"),
                   QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                               QStringLiteral("-y")}
                       + arguments,
                   nullptr);
}

bool odRunSox(const QStringList& arguments)
{
    return runTool(QStringLiteral("sox"), arguments, nullptr);
}

bool odMakeAudioFile(const QString& path, double seconds, const QMap<QString, QString>& tags, const QString& format,
                     const QStringList& extraArguments)
{
    QStringList arguments;
    // QMap iterates in key order, so the tags come out sorted; for example, {"title": "A"} becomes
    // -metadata title=A.
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        arguments << QStringLiteral("-metadata") << it.key() + QLatin1Char('=') + it.value();
    arguments << extraArguments;
    if (!format.isEmpty())
        arguments << QStringLiteral("-f") << format;
    return odMakeTone(path, QStringLiteral("sine=frequency=440"), 44100, 2, seconds, arguments);
}

bool odMakeTone(const QString& path, const QString& source, int sampleRate, int channels, double seconds,
                const QStringList& extraArguments)
{
    // For example, "sine=frequency=440", 44100 and 1.5 give
    // "sine=frequency=440:sample_rate=44100:duration=1.5". -ac sets the output channel count, and
    // extraArguments come after it but before the path.
    const QString input = QStringLiteral("%1:sample_rate=%2:duration=%3")
                              .arg(source, QString::number(sampleRate), QString::number(seconds));
    return odRunFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), input,
                                   QStringLiteral("-ac"), QString::number(channels)}
                       + extraArguments + QStringList{path});
}

QByteArray odDecodeToS16(const QString& path, int sampleRate, int channels)
{
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-i"), path};
    // Zero or a negative value keeps the file's own rate or channel count; "-" sends the samples
    // to standard output, where runTool collects them.
    if (sampleRate > 0)
        arguments << QStringLiteral("-ar") << QString::number(sampleRate);
    if (channels > 0)
        arguments << QStringLiteral("-ac") << QString::number(channels);
    arguments << QStringLiteral("-f") << QStringLiteral("s16le") << QStringLiteral("-");
    QByteArray output;
    if (!runTool(QStringLiteral("ffmpeg"), arguments, &output))
        return {};
    return output;
}

double odProbeDuration(const QString& path)
{
    QByteArray output;
    const QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                QStringLiteral("format=duration"), QStringLiteral("-of"),
                                QStringLiteral("csv=p=0"), path};
    // csv=p=0 prints only the value; output that does not parse as a number, such as "N/A", gives
    // -1.
    if (!runTool(QStringLiteral("ffprobe"), arguments, &output))
        return -1;
    bool ok = false;
    const double duration = output.trimmed().toDouble(&ok);
    return ok ? duration : -1;
}

namespace {

short sampleAt(const QByteArray& s16, qint64 index)
{
    short value;
    // memcpy reads the two bytes of sample `index` without needing an aligned pointer; index
    // counts samples, not frames.
    std::memcpy(&value, s16.constData() + index * 2, 2);
    return value;
}

} // namespace

// The result is 10·log10 of the mean square of the samples scaled to [-1, 1), which equals
// 20·log10 of the RMS. A full-scale sine has a mean square of 0.5, giving about -3.01 dB. A
// trailing partial frame is dropped.
double odLevelDb(const QByteArray& s16, int channels, int channel)
{
    const qint64 frames = s16.size() / 2 / channels;
    double sum = 0;
    for (qint64 i = 0; i < frames; ++i) {
        const double v = sampleAt(s16, i * channels + channel) / 32768.0;
        sum += v * v;
    }
    if (frames == 0 || sum == 0)
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(sum / double(frames));
}

double odToneFrequency(const QByteArray& s16, int sampleRate, int channels, double fromSeconds, double toSeconds,
                       int channel)
{
    const qint64 frames = s16.size() / 2 / channels;
    // from is at least 1 so that frame i-1 exists, and to is capped at the frame count.
    const qint64 from = std::max<qint64>(1, qint64(fromSeconds * sampleRate));
    const qint64 to = std::min<qint64>(frames, qint64(toSeconds * sampleRate));
    qint64 first = -1;
    qint64 last = -1;
    qint64 crossings = 0;
    for (qint64 i = from; i < to; ++i) {
        if (sampleAt(s16, (i - 1) * channels + channel) < 0 && sampleAt(s16, i * channels + channel) >= 0) {
            if (first < 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // Crossings minus one full periods span the samples from the first crossing to the last. For
    // example, 441 crossings of a 440 Hz tone at 44100 Hz span about 44100 samples, which gives
    // 440; fewer than two crossings give 0.
    return double(crossings - 1) * sampleRate / double(last - first);
}
