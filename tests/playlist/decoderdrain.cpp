/*
 * Reads a decoder's output to its end and compares it with reference audio. drainDecoder pulls
 * chunks as playback does and stops at the end, at a size cap or after too many empty answers.
 * pcmSlice, channelsIdentical and doubledToStereo work on interleaved 16-bit samples, and
 * levelAndPitchMismatch uses the slices with the shared level and frequency measures to name the
 * first difference from the source.
 */
#include "decoderdrain.h"

#include "common/odmediatools.h"
#include "playlist/playlistitemdecoder.h"

#include <cmath>
#include <vector>

DecoderDrain drainDecoder(PlaylistItemDecoder* decoder, unsigned int chunkBytes)
{
    DecoderDrain drain;
    // chunkBytes / 2 samples plus one, so an odd chunk still fits: 4097 bytes gives 2049 samples,
    // 4098 bytes.
    std::vector<short> buffer(chunkBytes / 2 + 1);
    // Far more than any fixture holds, and far more empty answers than a
    // slow decoder could need: past these the decoder is stuck.
    constexpr qint64 kMaxBytes = 200 * 176400;
    constexpr int kMaxEmptyReads = 1000;
    while (drain.pcm.size() < kMaxBytes && drain.emptyReads < kMaxEmptyReads) {
        const int n = decoder->getData(chunkBytes, buffer.data());
        // A negative answer is the end; a zero adds no bytes but counts toward giving up.
        if (n < 0) {
            drain.ended = true;
            break;
        }
        if (n == 0)
            ++drain.emptyReads;
        drain.pcm.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    return drain;
}

QByteArray pcmSlice(const QByteArray& pcm, int rate, int channels, double from, double to)
{
    const qint64 frameBytes = 2 * channels;
    // Times become whole frames before bytes, so a slice starts on a frame: 0.5 s of 44100 Hz
    // stereo starts at 22050 × 4 = 88200 bytes.
    return pcm.mid(qint64(from * rate) * frameBytes, qint64((to - from) * rate) * frameBytes);
}

bool channelsIdentical(const QByteArray& stereo)
{
    const qint32* frames = reinterpret_cast<const qint32*>(stereo.constData());
    for (qsizetype i = 0; i < stereo.size() / 4; ++i) {
        // Each 32-bit word holds one stereo frame, and equal halves mean equal channels whichever
        // half is left; bytes past the last whole frame are ignored.
        const quint32 f = quint32(frames[i]);
        if ((f & 0xffff) != (f >> 16))
            return false;
    }
    return true;
}

QByteArray doubledToStereo(const QByteArray& mono)
{
    QByteArray stereo;
    stereo.reserve(mono.size() * 2);
    // A trailing odd byte, half a sample, is dropped.
    for (qsizetype i = 0; i + 1 < mono.size(); i += 2)
        stereo.append(mono.constData() + i, 2).append(mono.constData() + i, 2);
    return stereo;
}

QString levelAndPitchMismatch(const QByteArray& decoded, const QByteArray& native, int rate, int channels,
                              double leftHz, double rightHz)
{
    const QByteArray sourceMiddle = pcmSlice(native, rate, channels, 0.5, 2.5);
    const QByteArray middle = pcmSlice(decoded, 44100, 2, 0.5, 2.5);
    const double frequencies[] = {leftHz, rightHz};
    for (int channel = 0; channel < 2; ++channel) {
        const double level = odLevelDb(middle, 2, channel);
        // For a mono source both decoded channels are held against its single channel.
        const double sourceLevel = odLevelDb(sourceMiddle, channels, channels == 1 ? 0 : channel);
        if (std::abs(level - sourceLevel) > 0.1)
            return QStringLiteral("channel %1: %2 dB, source %3 dB").arg(channel).arg(level).arg(sourceLevel);
        const double measured = odToneFrequency(decoded, 44100, 2, 0.2, 2.8, channel);
        const double frequency = frequencies[channel];
        // Pitch may be off by 0.2 % of the expected tone: for 440 Hz that is 0.88 Hz.
        if (std::abs(measured - frequency) > frequency * 0.002)
            return QStringLiteral("channel %1: %2 Hz, not %3 Hz").arg(channel).arg(measured).arg(frequency);
    }
    if (channels == 1 && !channelsIdentical(decoded))
        return QStringLiteral("mono source, channels differ");
    return {};
}
