#pragma once

#include <QByteArray>
#include <QString>

class PlaylistItemDecoder;

// Everything a decoder hands out, read as the generator reads it: pieces of
// at most `chunkBytes` until getData reports the end.
struct DecoderDrain
{
    QByteArray pcm;
    // getData answers of 0 ("nothing yet") on the way; a decoder that can
    // still progress must never give one.
    int emptyReads = 0;
    // Whether the end (-1) was reached; false when reading was given up.
    bool ended = false;
};

DecoderDrain drainDecoder(PlaylistItemDecoder* decoder, unsigned int chunkBytes = 4096);

// Seconds of 44100 Hz stereo 16-bit audio in `bytes` bytes.
inline double pcmSeconds(qint64 bytes)
{
    return double(bytes) / 176400.0;
}

// Interleaved s16le between two times, for levels measured away from the
// edges that resampling filters and codec padding touch.
QByteArray pcmSlice(const QByteArray& pcm, int rate, int channels, double from, double to);

// The left channel of stereo equals the right, sample for sample.
bool channelsIdentical(const QByteArray& stereo);

// Mono s16le made stereo by doubling each sample.
QByteArray doubledToStereo(const QByteArray& mono);

// Compares decoded 44100 Hz stereo with the source as ffmpeg decodes it at
// its own rate (`channels` 1 or 2): the level of each channel within 0.1 dB
// of the source's same channel (a mono source's only one) over the steady
// middle of a 3 s tone, the pitch of each within 0.2 %, and mono doubled
// exactly. Returns what is wrong, or nothing.
QString levelAndPitchMismatch(const QByteArray& decoded, const QByteArray& native, int rate, int channels,
                              double leftHz, double rightHz);
