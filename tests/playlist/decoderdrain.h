#pragma once

#include <QByteArray>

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
