/*
 * Lets audio tests run outside tools and measure their results. odRunProgram feeds a program's
 * standard input and collects its output. odSamples reinterprets the bytes as 16-bit samples. The
 * two judges walk one channel of interleaved frames by stepping over the others.
 */
#include "odtestaudio.h"

#include <QDebug>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <cstring>

QByteArray odRunProgram(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        qWarning().noquote() << program << "did not start";
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed:" << process.readAllStandardError();
        return {};
    }
    QByteArray output = process.readAllStandardOutput();
    // Success always gives a non-null array, so output that is empty still differs from a
    // failure's null one.
    if (output.isNull())
        output = QByteArray("");
    return output;
}

std::vector<short> odSamples(const QByteArray& bytes)
{
    // A trailing odd byte is dropped: 5 bytes give 2 samples.
    std::vector<short> samples(static_cast<size_t>(bytes.size()) / sizeof(short));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(short));
    return samples;
}

double odZeroCrossingFrequency(const std::vector<short>& samples, int channels, int channel, int rate)
{
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    long long first = -1;
    long long last = -1;
    long long crossings = 0;
    // Starts at frame rate/10 to skip the first tenth of a second, and at least at 1 so frame-1
    // exists; at 44100 Hz that is frame 4410.
    for (size_t frame = std::max<size_t>(1, static_cast<size_t>(rate / 10)); frame < frames; ++frame) {
        const short before = samples[(frame - 1) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        const short now = samples[frame * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        if (before < 0 && now >= 0) {
            if (first < 0)
                first = static_cast<long long>(frame);
            last = static_cast<long long>(frame);
            ++crossings;
        }
    }
    if (crossings < 2 || last <= first)
        return 0.0;
    // First to last counted crossing spans crossings-1 periods. Example: 441 crossings between
    // frames 4410 and 48510 at 44100 Hz give 440 * 44100 / 44100 = 440 Hz.
    return double(crossings - 1) * rate / double(last - first);
}

int odPeak(const std::vector<short>& samples, int channels, int channel)
{
    int peak = 0;
    // With 2 channels and channel 1, indexes 1, 3, 5 and on are read; abs on int turns -32768 into
    // 32768.
    for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += static_cast<size_t>(channels))
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}
