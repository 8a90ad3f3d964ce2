#include "mp4sampletables.h"

#include "mp4binarystream.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace MP4 {

namespace {

// How many entries of `entrySize` bytes a table may really hold: no more than
// it claims, than its atom's payload leaves after `headerBytes`, or than the
// file still has. Counts in a file are never trusted to size anything.
uint32_t boundedCount(uint32_t claimed, uint64_t payloadLength, uint64_t headerBytes,
                      BinaryStream* stream, uint64_t entrySize)
{
    const uint64_t payloadLeft = payloadLength > headerBytes ? payloadLength - headerBytes : 0;
    const uint64_t fits = std::min(payloadLeft, stream->remaining()) / entrySize;
    return uint32_t(std::min<uint64_t>(claimed, fits));
}

// Reads `count` big-endian 32-bit words in one go; fewer when the file ends.
std::vector<uint32_t> readWords(BinaryStream* stream, uint64_t count)
{
    std::vector<unsigned char> bytes(count * 4);
    if (!bytes.empty())
        stream->read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    const uint64_t got = uint64_t(std::max<std::streamsize>(stream->gcount(), 0)) / 4;
    std::vector<uint32_t> words(bytes.empty() ? 0 : got);
    for (uint64_t i = 0; i < words.size(); ++i) {
        const unsigned char* b = bytes.data() + i * 4;
        words[i] = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    }
    return words;
}

// A full-box table of `claimed` entries of `wordsPerEntry` 32-bit words
// after its version and count, as flat words.
std::vector<uint32_t> readTable(BinaryStream* stream, uint64_t length, uint64_t wordsPerEntry)
{
    stream->ignore(4);
    const uint32_t claimed = stream->readBigEndianUnsignedInteger();
    return readWords(stream, uint64_t(boundedCount(claimed, length, 8, stream, 4 * wordsPerEntry)) * wordsPerEntry);
}

} // namespace

bool STSD::readBoxType(BinaryStream* stream, const char* type)
{
    char bytes[5] = {};
    stream->read(bytes, 4);
    const std::string read(bytes); // up to the first NUL
    const std::string wanted(type);
    if (read.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(read[i]))
            != std::tolower(static_cast<unsigned char>(wanted[i])))
            return false;
    }
    return true;
}

uint32_t STSD::readTagLength(BinaryStream* stream, uint8_t tag, uint32_t& count)
{
    const uint8_t read = stream->readUnsignedChar();
    if (read != tag) {
        std::printf("[STSD] 0x0%u not read\n", unsigned(tag));
        std::printf("[STSD] 0x0%u was read instead\n", unsigned(read));
        return 0xFFFFFFFFu;
    }
    // Lengths below 128, written in one byte or behind 0x80 padding bytes. A
    // failed read gives 0, which ends the loop at the end of the file.
    count = 0;
    uint8_t byte = stream->readUnsignedChar();
    while (byte == 0x80) {
        ++count;
        byte = stream->readUnsignedChar();
    }
    return byte;
}

void STSD::processData(BinaryStream* stream, uint64_t)
{
    // Every read happens whatever an earlier check gave; each check only
    // clears the validity.
    bool valid = true;
    stream->ignore(4);
    valid &= stream->readBigEndianUnsignedInteger() == 1;
    stream->ignore(4);
    valid &= readBoxType(stream, "mp4a");
    stream->ignore(32);
    valid &= readBoxType(stream, "esds");
    stream->ignore(4);
    uint32_t count = 0;
    const uint32_t esLength = readTagLength(stream, 3, count);
    valid &= esLength != 0xFFFFFFFFu;
    stream->ignore(3);
    uint32_t decoderConfigCount = 0;
    valid &= readTagLength(stream, 4, decoderConfigCount) != 0xFFFFFFFFu;
    valid &= stream->readUnsignedChar() == 0x40;
    valid &= stream->readUnsignedChar() == 0x15;
    stream->ignore(11);
    uint32_t specificInfoCount = 0;
    valid &= readTagLength(stream, 5, specificInfoCount) != 0xFFFFFFFFu;
    const uint16_t config = stream->readBigEndianUnsignedShort();
    m_objectType = config >> 11;
    m_frequencyIndex = (config >> 7) & 15;
    m_channelConfiguration = (config >> 3) & 15;
    valid &= stream->good();
    const int64_t rest = int64_t(esLength) - 22 - int64_t(decoderConfigCount) - int64_t(specificInfoCount);
    if (rest > 0)
        stream->ignore(uint64_t(rest));
    // An ADTS header has two bits for the profile (object types 1 to 4),
    // twelve sampling frequencies and three bits of channel configuration;
    // a configuration beyond those would be framed into a corrupt header.
    valid &= m_objectType >= 1 && m_objectType <= 4;
    valid &= m_frequencyIndex <= 12;
    valid &= m_channelConfiguration <= 7;
    m_valid = valid;
}

void STCO::processData(BinaryStream* stream, uint64_t length)
{
    m_offsets = readTable(stream, length, 1);
}

void STSC::processData(BinaryStream* stream, uint64_t length)
{
    const std::vector<uint32_t> words = readTable(stream, length, 3);
    m_entries.reserve(words.size() / 3);
    for (std::size_t i = 0; i + 2 < words.size(); i += 3)
        m_entries.push_back({words[i], words[i + 1], words[i + 2]});
}

void STSZ::processData(BinaryStream* stream, uint64_t length)
{
    stream->ignore(4);
    m_uniformSize = stream->readBigEndianUnsignedInteger();
    const uint32_t claimed = stream->readBigEndianUnsignedInteger();
    if (m_uniformSize == 0) {
        m_sizes = readWords(stream, boundedCount(claimed, length, 12, stream, 4));
        m_sampleCount = uint32_t(m_sizes.size());
    } else {
        // No table follows; every sample has to lie inside the file.
        m_sampleCount = uint32_t(std::min<uint64_t>(claimed, stream->size() / m_uniformSize));
    }
}

void STTS::processData(BinaryStream* stream, uint64_t length)
{
    const std::vector<uint32_t> words = readTable(stream, length, 2);
    m_entries.reserve(words.size() / 2);
    for (std::size_t i = 0; i + 1 < words.size(); i += 2)
        m_entries.push_back({words[i], words[i + 1]});
}

void MDAT::processData(BinaryStream* stream, uint64_t length)
{
    m_stream = stream;
    m_length = length;
    stream->ignore(length);
}

bool MDAT::mapChunks(const TrackTables& tables)
{
    m_chunkOffsets.clear();
    m_chunkFirstSample.clear();
    m_sizePrefix.clear();
    const std::vector<uint32_t>& offsets = tables.chunkOffsets->offsets();
    const uint32_t total = tables.sampleSizes->sampleCount();
    m_sampleCount = 0;
    if (offsets.empty() || total == 0)
        return false;

    const std::vector<STSC::Entry> noRuns;
    const std::vector<STSC::Entry>& runs = tables.sampleToChunk ? tables.sampleToChunk->entries() : noRuns;
    if (runs.empty()) {
        // Without a sample-to-chunk table the samples can only lie back to
        // back from the first chunk on.
        m_chunkOffsets.push_back(offsets.front());
        m_chunkFirstSample.push_back(0);
        m_sampleCount = total;
    } else {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            if (runs[k].firstChunk == 0 || (k > 0 && runs[k].firstChunk <= runs[k - 1].firstChunk))
                return false;
        }
        // Chunks of interleaved tracks lie apart: each chunk's samples are
        // read at that chunk's own offset.
        uint64_t first = 0;
        std::size_t run = 0;
        for (std::size_t chunk = 0; chunk < offsets.size() && first < total; ++chunk) {
            while (run + 1 < runs.size() && uint64_t(runs[run + 1].firstChunk) - 1 <= chunk)
                ++run;
            if (chunk + 1 < runs[run].firstChunk || runs[run].samplesPerChunk == 0)
                continue;
            m_chunkOffsets.push_back(offsets[chunk]);
            m_chunkFirstSample.push_back(uint32_t(first));
            first += runs[run].samplesPerChunk;
        }
        m_sampleCount = uint32_t(std::min<uint64_t>(total, first));
    }
    if (tables.sampleSizes->uniformSize() == 0) {
        const std::vector<uint32_t>& sizes = tables.sampleSizes->sizes();
        m_sizePrefix.resize(std::size_t(m_sampleCount) + 1);
        m_sizePrefix[0] = 0;
        for (uint32_t i = 0; i < m_sampleCount; ++i)
            m_sizePrefix[i + 1] = m_sizePrefix[i] + sizes[i];
    }
    return m_sampleCount > 0;
}

bool MDAT::initialiseAACGenerator(const TrackTables& tables, uint32_t objectType,
                                  uint32_t frequencyIndex, uint32_t channelConfiguration)
{
    if (m_length == 0 || !m_stream || !tables.chunkOffsets || !tables.sampleSizes || !tables.sampleTimes)
        return false;
    m_tables = tables;
    if (!mapChunks(tables))
        return false;
    m_initialised = true;
    // Parsing left the stream at the end of the file.
    m_stream->clear();
    m_firstChunkOffset = tables.chunkOffsets->firstChunkOffset();
    m_stream->seekg(m_firstChunkOffset);
    m_streamPosition = m_firstChunkOffset;
    m_objectType = objectType;
    m_frequencyIndex = frequencyIndex;
    m_channelConfiguration = channelConfiguration;
    m_nextSample = 0;
    return true;
}

uint64_t MDAT::sampleOffset(uint32_t index) const
{
    const auto next = std::upper_bound(m_chunkFirstSample.begin(), m_chunkFirstSample.end(), index);
    const std::size_t chunk = std::size_t(next - m_chunkFirstSample.begin()) - 1;
    const uint32_t first = m_chunkFirstSample[chunk];
    const uint64_t inChunk = m_sizePrefix.empty()
        ? uint64_t(index - first) * m_tables.sampleSizes->uniformSize()
        : m_sizePrefix[index] - m_sizePrefix[first];
    return m_chunkOffsets[chunk] + inChunk;
}

void MDAT::generateADTS(char* buffer, uint32_t sampleSize, uint32_t objectType,
                        uint32_t frequencyIndex, uint32_t channelConfiguration)
{
    const uint64_t frameLength = uint64_t(sampleSize) + kADTSHeaderLength;
    const uint64_t header = 0xFFF10000001FFCull
        | (uint64_t((objectType - 1) & 3) << 38)
        | (uint64_t(frequencyIndex & 15) << 34)
        | (uint64_t(channelConfiguration & 7) << 30)
        | ((frameLength & 0x1FFF) << 13);
    for (int i = 0; i < 7; ++i)
        buffer[i] = char((header >> (8 * (6 - i))) & 0xFF);
}

bool MDAT::generateAACFrame(char* buffer, std::size_t capacity)
{
    if (!m_initialised)
        return false;
    while (m_nextSample < m_sampleCount) {
        const uint32_t index = m_nextSample++;
        const uint32_t size = m_tables.sampleSizes->sampleSize(index);
        const uint64_t frameLength = uint64_t(size) + kADTSHeaderLength;
        // A sample that cannot be framed or does not fit is corrupt: skip it.
        if (frameLength > capacity || frameLength > kMaxADTSFrameLength)
            continue;
        const uint64_t offset = sampleOffset(index);
        if (offset != m_streamPosition) {
            m_stream->clear();
            m_stream->seekg(offset);
        }
        m_stream->read(buffer + kADTSHeaderLength, std::streamsize(size));
        generateADTS(buffer, size, m_objectType, m_frequencyIndex, m_channelConfiguration);
        if (m_stream->eof() || !m_stream->good()) {
            m_streamPosition = UINT64_MAX;
            return false;
        }
        m_streamPosition = offset + size;
        return true;
    }
    return false;
}

bool MDAT::seek(int seconds, int sampleRate)
{
    const std::vector<STTS::Entry>* times = m_tables.sampleTimes ? &m_tables.sampleTimes->entries() : nullptr;
    if (!m_initialised || !times || times->empty())
        return false;
    // The sample deltas count in the track's time scale; a caller's rate
    // stands in only where the track has none.
    const int64_t timebase = m_tables.timescale != 0 ? int64_t(m_tables.timescale) : int64_t(sampleRate);
    if (timebase <= 0)
        return false;
    // The target is the first sample that starts later than `seconds`, in
    // exact integer time and per run rather than per sample.
    const __int128 limit = __int128(seconds) * timebase;
    __int128 start = 0;
    uint64_t base = 0;
    for (const STTS::Entry& entry : *times) {
        if (entry.sampleCount == 0)
            continue;
        const __int128 delta = entry.sampleDelta;
        __int128 j;
        if (start + delta > limit)
            j = 0;
        else if (delta == 0)
            j = entry.sampleCount;
        else
            j = (limit - start) / delta;
        if (j < entry.sampleCount) {
            const uint64_t target = base + uint64_t(j) + 1;
            return target <= UINT32_MAX && seekAACFrame(uint32_t(target));
        }
        start += delta * entry.sampleCount;
        base += entry.sampleCount;
    }
    return false;
}

bool MDAT::seekAACFrame(uint32_t index)
{
    if (!m_initialised || index >= m_sampleCount)
        return false;
    m_stream->clear();
    const uint64_t offset = sampleOffset(index);
    m_stream->seekg(offset);
    m_nextSample = index;
    const bool ok = !m_stream->eof() && m_stream->good();
    m_streamPosition = ok ? offset : UINT64_MAX;
    return ok;
}

} // namespace MP4
