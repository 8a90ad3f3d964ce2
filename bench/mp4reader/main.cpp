// bench_mp4reader REFERENCE.m4a FOLDER
//
// Reads each file the way the M4A decoder does (parse, find the track, take
// every frame, seek) in a child process of its own, and prints its time and
// peak memory next to those of the ordinary reference file.

#include "playlist/mp4/mp4exceptions.h"
#include "playlist/mp4/mp4parser.h"
#include "playlist/mp4/mp4sampletables.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::string;

// A missing or unreadable file gives an empty string, which main rejects.
Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Big-endian, the byte order of MP4 atom fields; bytes at through at+3 must already exist.
void putU32(Bytes& bytes, std::size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

uint32_t getU32(const Bytes& bytes, std::size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | uint8_t(bytes[at + i]);
    return value;
}

// Each atom declares size 8, just its header, so a parser steps through them one by one; the
// result is total rounded up to a multiple of 8, e.g. 1001 gives 1008.
Bytes repeated(const char* type, std::size_t total)
{
    Bytes atom(8, '\0');
    putU32(atom, 0, 8);
    std::memcpy(&atom[4], type, 4);
    Bytes bytes;
    bytes.reserve(total);
    while (bytes.size() < total)
        bytes += atom;
    return bytes;
}

// The reader's whole job on one file; returns the frames served.
long readFile(const std::string& path)
{
    // Returns -1 when no M4A track is set up, -2 on an MP4 exception, otherwise the frames served.
    long frames = 0;
    try {
        MP4::Parser parser(path);
        if (!parser.initialiseM4ADecoding())
            return -1;
        // Static, so the 10 KB buffer does not count towards each call's stack.
        static char frame[10240];
        while (parser.generateAACFrame(frame, sizeof frame))
            ++frames;
        // Seeks past the end (3600 s) as well as inside, at 44100 Hz.
        for (int seconds : {1, 30, 90, 3600})
            parser.seek(seconds, 44100);
    } catch (const MP4::Exception&) {
        return -2;
    }
    return frames;
}

// A field left at -1, or frames at -3, means the child gave no answer.
struct Result
{
    double milliseconds;
    double peakMegabytes;
    long frames;
};

// Runs this program anew on `path` ("--read"), so the peak memory it reports
// is the reader's alone.
Result measure(const char* self, const std::string& path, int repeats)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {-1, -1, -3};
    const pid_t child = fork();
    if (child == 0) {
        // The child's stdout becomes the pipe, so its one printf line is the answer; 127 is its
        // exit when exec fails.
        dup2(channel[1], STDOUT_FILENO);
        close(channel[0]);
        close(channel[1]);
        const std::string times = std::to_string(repeats);
        execl(self, self, "--read", path.c_str(), times.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(channel[1]);
    // A single read into a zeroed buffer: the answer is one short line, and the last byte stays 0
    // for sscanf.
    char answer[128] = {};
    (void)!read(channel[0], answer, sizeof answer - 1);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Result result{-1, -1, -3};
    // Same order as readAndReport prints: milliseconds, frames, peak megabytes.
    std::sscanf(answer, "%lf %ld %lf", &result.milliseconds, &result.frames, &result.peakMegabytes);
    return result;
}

int readAndReport(const std::string& path, int repeats)
{
    long frames = 0;
    const auto start = std::chrono::steady_clock::now();
    // Frames come from the last run; the time is averaged over all of them.
    for (int i = 0; i < repeats; ++i)
        frames = readFile(path);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / repeats;
    // Peak resident memory of this process image (reset by exec).
    double peakMegabytes = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // VmHWM is given in kB: "VmHWM: 20480 kB" gives 20 MB.
        if (line.rfind("VmHWM:", 0) == 0)
            peakMegabytes = std::atof(line.c_str() + 6) / 1024.0;
    }
    std::printf("%f %ld %f\n", ms, frames, peakMegabytes);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0)
        return readAndReport(argv[2], std::atoi(argv[3]));
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_mp4reader REFERENCE.m4a FOLDER\n");
        return 1;
    }
    const std::string folder = argv[2];
    const Bytes reference = readAll(argv[1]);
    // Offsets below count from the "stsz" type: +4 version and flags, +8 uniform size, +12 count,
    // +16 the first entry.
    const std::size_t stsz = reference.find("stsz");
    if (reference.empty() || stsz == Bytes::npos) {
        std::fprintf(stderr, "bench_mp4reader: %s is no ffmpeg .m4a\n", argv[1]);
        return 1;
    }

    std::vector<std::pair<std::string, Bytes>> cases;
    cases.emplace_back("reference", reference);
    cases.emplace_back("trak chain", repeated("trak", reference.size()));
    cases.emplace_back("empty atoms", repeated("free", reference.size()));
    Bytes table = reference;
    putU32(table, stsz + 12, 0xFFFFFFFFu); // count field (after version, uniform size)
    cases.emplace_back("stsz table of 2^32-1", table);
    Bytes uniform = reference;
    // A uniform size of 1 with the largest count tests the path that reads no per-sample table.
    putU32(uniform, stsz + 8, 1);
    putU32(uniform, stsz + 12, 0xFFFFFFFFu);
    cases.emplace_back("uniform stsz of 2^32-1", uniform);
    Bytes large = reference;
    // The table's own count bounds the loop; entries are overwritten in place, so the file keeps
    // its size.
    const uint32_t count = getU32(large, stsz + 12);
    for (uint32_t i = 0; i < count; i += 2)
        putU32(large, stsz + 16 + 4 * i, 20000); // every other sample 20 KB
    cases.emplace_back("20 KB samples", large);
    // Cut in half, so atoms near the end promise bytes the file lacks.
    cases.emplace_back("truncated", reference.substr(0, reference.size() / 2));

    std::printf("%-24s %10s %8s %10s %8s %8s\n", "file", "ms", "x ref", "peak MB", "x ref", "frames");
    // Reference comes first in the list, so base holds its figures before any ratio is printed.
    Result base{};
    for (const auto& [name, bytes] : cases) {
        // Each case gets a file name of its own, taken from its position in the list.
        const std::string path = folder + "/" + std::to_string(&name - &cases.front().first) + ".m4a";
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        // Five reads per case, each set in a fresh child process.
        const Result result = measure(argv[0], path, 5);
        if (name == "reference")
            base = result;
        std::printf("%-24s %10.2f %8.2f %10.1f %8.2f %8ld\n", name.c_str(), result.milliseconds,
                    result.milliseconds / base.milliseconds, result.peakMegabytes,
                    result.peakMegabytes / base.peakMegabytes, result.frames);
    }
    return 0;
}
