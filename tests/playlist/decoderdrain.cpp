#include "decoderdrain.h"

#include "playlist/playlistitemdecoder.h"

#include <vector>

DecoderDrain drainDecoder(PlaylistItemDecoder* decoder, unsigned int chunkBytes)
{
    DecoderDrain drain;
    std::vector<short> buffer(chunkBytes / 2 + 1);
    // Far more than any fixture holds, and far more empty answers than a
    // slow decoder could need: past these the decoder is stuck.
    constexpr qint64 kMaxBytes = 200 * 176400;
    constexpr int kMaxEmptyReads = 1000;
    while (drain.pcm.size() < kMaxBytes && drain.emptyReads < kMaxEmptyReads) {
        const int n = decoder->getData(chunkBytes, buffer.data());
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
