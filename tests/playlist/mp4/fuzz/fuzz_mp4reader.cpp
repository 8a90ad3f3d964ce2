// libFuzzer target over the MP4 reader: parse arbitrary bytes, then use the
// tree the way the M4A decoder does (frames, seeks, frames again).

#include "playlist/mp4/mp4parser.h"
#include "playlist/mp4/mp4sampletables.h"

#include <cstddef>
#include <cstdint>

namespace {

// The frame length in the header must never claim more than was given.
void checkFrame(const char* frame, std::size_t capacity)
{
    const std::size_t length = ((std::size_t(uint8_t(frame[3])) & 3) << 11)
        | (std::size_t(uint8_t(frame[4])) << 3) | (std::size_t(uint8_t(frame[5])) >> 5);
    if (uint8_t(frame[0]) != 0xFF || (uint8_t(frame[1]) & 0xF0) != 0xF0 || length > capacity || length < 7)
        __builtin_trap();
}

void readFrames(MP4::Parser& parser, char* frame, std::size_t capacity, int most)
{
    for (int i = 0; i < most && parser.generateAACFrame(frame, capacity); ++i)
        checkFrame(frame, capacity);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    MP4::Parser parser(reinterpret_cast<const char*>(data), size);
    (void)parser.file().description();
    if (!parser.initialiseM4ADecoding())
        return 0;
    static char frame[10240];
    readFrames(parser, frame, sizeof frame, 2048);
    const int seconds = size > 0 ? int(int8_t(data[size - 1])) : 0;
    parser.seek(seconds, 44100);
    readFrames(parser, frame, 64, 16);
    parser.seek(0, 0);
    parser.seek(1 << 30, 8000);
    readFrames(parser, frame, sizeof frame, 16);
    return 0;
}
