// Writes the AAC frames of an .m4a file, as the playlist's reader frames
// them, to an ADTS file.
//
// Exit status: 0 written, 1 usage or input/output error, 2 the file is not
// an AAC track the reader plays.

#include "playlist/mp4/mp4exceptions.h"
#include "playlist/mp4/mp4parser.h"
#include "playlist/mp4/mp4sampletables.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mp4adts IN.m4a OUT.aac\n");
        return 1;
    }
    std::unique_ptr<MP4::Parser> parser;
    try {
        parser = std::make_unique<MP4::Parser>(argv[1]);
    } catch (const MP4::BinaryStreamException& error) {
        std::fprintf(stderr, "mp4adts: %s: %s\n", argv[1], error.what());
        return 1;
    }
    if (!parser->initialiseM4ADecoding()) {
        std::fprintf(stderr, "mp4adts: %s: no AAC track to read\n", argv[1]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    char frame[MP4::MDAT::kMaxADTSFrameLength];
    unsigned long frames = 0;
    while (parser->generateAACFrame(frame, sizeof frame)) {
        const std::size_t length = ((std::size_t(uint8_t(frame[3])) & 3) << 11)
            | (std::size_t(uint8_t(frame[4])) << 3) | (std::size_t(uint8_t(frame[5])) >> 5);
        if (std::fwrite(frame, 1, length, out) != length) {
            std::perror(argv[2]);
            std::fclose(out);
            return 1;
        }
        ++frames;
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(stderr, "mp4adts: %lu frames\n", frames);
    return 0;
}
