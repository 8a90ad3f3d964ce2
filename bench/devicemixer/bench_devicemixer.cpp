// How fast the mixer and the converter are against the least work that moves
// the same audio. Two stereo devices, one at 48000 Hz (resampled) and one at
// 44100 Hz, are mixed and collected as the engine does; the reference loop
// copies the same frames into a ring, saturating-adds the second device and
// copies them out again. Figures are ratios measured in this one process, so
// they compare across machines.

#include "audio/devicemixer.h"
#include "audio/samplerateconverter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

volatile long s_sink = 0; // keeps the optimiser from dropping the work

std::vector<short> tone(double frequency, int rate, int frames)
{
    std::vector<short> samples(2 * static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        const short value = static_cast<short>(12000.0 * std::sin(2.0 * M_PI * frequency * f / rate));
        samples[2 * static_cast<size_t>(f)] = value;
        samples[2 * static_cast<size_t>(f) + 1] = static_cast<short>(-value);
    }
    return samples;
}

// Seconds of wall time for `seconds` of audio of two devices (the first at
// `rateA`, the second at 44100 Hz) through a DeviceMixer; `collectedFrames`
// says how many frames came out.
double benchMixer(int seconds, int rateA, unsigned long& collectedFrames)
{
    const int blockA = rateA / 100;
    const auto a = tone(1000.0, rateA, blockA);
    const auto b = tone(300.0, 44100, 441);
    const QList<ChannelSetting> settings { ChannelSetting(0, 0.8f, true), ChannelSetting(1, 0.8f, true) };
    DeviceMixer mixer;
    std::vector<short> out(2 * 512);
    collectedFrames = 0;
    QElapsedTimer timer;
    timer.start();
    for (int block = 0; block < seconds * 100; ++block) {
        const ODAudioBuffer bufferA(a.data(), static_cast<unsigned int>(blockA), static_cast<unsigned int>(rateA), 2);
        const ODAudioBuffer bufferB(b.data(), 441, 44100, 2);
        mixer.mix(QStringLiteral("A"), bufferA, settings, false);
        mixer.mix(QStringLiteral("B"), bufferB, settings, false);
        bool more = true;
        while (more) {
            unsigned long frames = 512;
            more = mixer.getMixedOutput(out.data(), frames);
            collectedFrames += frames;
            s_sink = s_sink + out[0];
        }
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

inline short saturate(int value)
{
    return static_cast<short>(std::clamp(value, -32768, 32767));
}

// The same frames copied into a ring, the second device added with
// saturation, and copied out: the floor any mixer has to pay.
double benchReference(unsigned long frames)
{
    const auto a = tone(1000.0, 44100, 441);
    const auto b = tone(300.0, 44100, 441);
    const int ringFrames = DeviceMixer::kRingFrames;
    std::vector<short> ring(2 * static_cast<size_t>(ringFrames));
    std::vector<short> out(2 * 512);
    int position = 0;
    QElapsedTimer timer;
    timer.start();
    for (unsigned long done = 0; done < frames; done += 441) {
        const int start = position;
        for (int f = 0; f < 441; ++f) {
            const int p = (start + f) % ringFrames;
            ring[2 * static_cast<size_t>(p)] = a[2 * static_cast<size_t>(f)];
            ring[2 * static_cast<size_t>(p) + 1] = a[2 * static_cast<size_t>(f) + 1];
        }
        for (int f = 0; f < 441; ++f) {
            const int p = (start + f) % ringFrames;
            ring[2 * static_cast<size_t>(p)] = saturate(ring[2 * static_cast<size_t>(p)] + b[2 * static_cast<size_t>(f)]);
            ring[2 * static_cast<size_t>(p) + 1]
                = saturate(ring[2 * static_cast<size_t>(p) + 1] + b[2 * static_cast<size_t>(f) + 1]);
        }
        for (int f = 0; f < 441; f += 512) {
            const int n = std::min(512, 441 - f);
            for (int k = 0; k < n; ++k) {
                const int p = (start + f + k) % ringFrames;
                out[2 * static_cast<size_t>(k)] = ring[2 * static_cast<size_t>(p)];
                out[2 * static_cast<size_t>(k) + 1] = ring[2 * static_cast<size_t>(p) + 1];
            }
            s_sink = s_sink + out[0];
        }
        position = (start + 441) % ringFrames;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double benchConverter(int seconds)
{
    const auto in = tone(1000.0, 48000, 480);
    SampleRateConverter converter;
    converter.reset(48000, 44100, 2);
    std::vector<short> out(SampleRateConverter::kBufferSamples);
    QElapsedTimer timer;
    timer.start();
    for (int block = 0; block < seconds * 100; ++block) {
        unsigned long frames = 0;
        converter.convert(in.data(), out.data(), 480, frames);
        s_sink = s_sink + out[0];
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

    unsigned long frames = 0;
    benchMixer(2, 48000, frames); // warm-up
    const double mixerSeconds = benchMixer(seconds, 48000, frames);
    const double referenceSeconds = benchReference(frames);
    const double converterSeconds = benchConverter(seconds);
    unsigned long plainFrames = 0;
    const double plainSeconds = benchMixer(seconds, 44100, plainFrames);
    const double plainReferenceSeconds = benchReference(plainFrames);

    const double mixerRate = frames / mixerSeconds;
    const double referenceRate = frames / referenceSeconds;
    std::printf("audio: %d s of two stereo devices (48000 Hz resampled, 44100 Hz), %lu frames mixed\n", seconds,
        frames);
    std::printf("DeviceMixer mix+getMixedOutput: %.0f frames/s = %.0fx real time\n", mixerRate, mixerRate / 44100.0);
    std::printf("reference copy+saturating add:  %.0f frames/s = %.0fx real time\n", referenceRate,
        referenceRate / 44100.0);
    std::printf("ratio mixer/reference throughput: %.3f\n", mixerRate / referenceRate);
    std::printf("both devices at 44100 Hz (no resampling): %.0f frames/s, ratio mixer/reference %.3f\n",
        plainFrames / plainSeconds, (plainFrames / plainSeconds) / (plainFrames / plainReferenceSeconds));
    std::printf("SampleRateConverter 48000->44100 stereo: %.0fx real time\n", seconds / converterSeconds);
    return 0;
}
