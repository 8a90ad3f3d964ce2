#pragma once

#include "mp4atoms.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MP4 {

// The first sample description: an "mp4a" entry whose "esds" carries MPEG-4
// audio. Keeps the three values of the AudioSpecificConfig an ADTS header
// needs; isValid() is false as soon as one check fails.
class STSD : public DataAtom
{
public:
    STSD() : DataAtom("STSD") {}
    void processData(BinaryStream* stream, uint64_t length) override;
    bool isValid() const override { return m_valid; }

    static bool readBoxType(BinaryStream* stream, const char* type);
    // Reads a descriptor tag and its length. Returns the length (0..255) and
    // counts the 0x80 continuation bytes in `count`; 0xFFFFFFFF when the tag
    // is another.
    static uint32_t readTagLength(BinaryStream* stream, uint8_t tag, uint32_t& count);

    uint32_t objectType() const { return m_objectType; }
    uint32_t frequencyIndex() const { return m_frequencyIndex; }
    uint32_t channelConfiguration() const { return m_channelConfiguration; }

private:
    uint32_t m_objectType = 0;
    uint32_t m_frequencyIndex = 0;
    uint32_t m_channelConfiguration = 0;
    bool m_valid = true;
};

// Chunk offsets (32-bit).
class STCO : public DataAtom
{
public:
    STCO() : DataAtom("STCO") {}
    void processData(BinaryStream* stream, uint64_t length) override;

    uint32_t firstChunkOffset() const { return m_offsets.empty() ? 0 : m_offsets.front(); }
    const std::vector<uint32_t>& offsets() const { return m_offsets; }

private:
    std::vector<uint32_t> m_offsets;
};

// Sample-to-chunk runs: from `firstChunk` (1-based) on, each chunk holds
// `samplesPerChunk` samples.
class STSC : public DataAtom
{
public:
    struct Entry
    {
        uint32_t firstChunk;
        uint32_t samplesPerChunk;
        uint32_t sampleDescriptionIndex;
    };

    STSC() : DataAtom("STSC") {}
    void processData(BinaryStream* stream, uint64_t length) override;
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// Sample sizes: one uniform size for every sample, or a table.
class STSZ : public DataAtom
{
public:
    STSZ() : DataAtom("STSZ") {}
    void processData(BinaryStream* stream, uint64_t length) override;

    uint32_t uniformSize() const { return m_uniformSize; }
    uint32_t sampleCount() const { return m_sampleCount; }
    uint32_t sampleSize(uint32_t index) const
    {
        return m_uniformSize != 0 ? m_uniformSize : m_sizes[index];
    }
    // Empty when the size is uniform.
    const std::vector<uint32_t>& sizes() const { return m_sizes; }

private:
    uint32_t m_uniformSize = 0;
    uint32_t m_sampleCount = 0;
    std::vector<uint32_t> m_sizes;
};

// Time-to-sample runs of (sample count, sample delta).
class STTS : public DataAtom
{
public:
    struct Entry
    {
        uint32_t sampleCount;
        uint32_t sampleDelta;
    };

    STTS() : DataAtom("STTS") {}
    void processData(BinaryStream* stream, uint64_t length) override;
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// The tables of one track that the media data is read by.
struct TrackTables
{
    const STCO* chunkOffsets = nullptr;
    const STSC* sampleToChunk = nullptr; // absent: the samples lie back to back from the first chunk
    const STSZ* sampleSizes = nullptr;
    const STTS* sampleTimes = nullptr;
    uint32_t timescale = 0; // of the track's media header; 0 when it has none
};

// The media data. Once initialised it reads the track's samples one by one
// (each where the chunk tables put it) and frames them as ADTS.
class MDAT : public DataAtom
{
public:
    // The largest ADTS frame: the frame length field has 13 bits.
    static constexpr std::size_t kMaxADTSFrameLength = 8191;
    static constexpr std::size_t kADTSHeaderLength = 7;

    MDAT() : DataAtom("MDAT") {}
    void processData(BinaryStream* stream, uint64_t length) override;

    bool initialiseAACGenerator(const TrackTables& tables, uint32_t objectType,
                                uint32_t frequencyIndex, uint32_t channelConfiguration);
    bool generateAACFrame(char* buffer, std::size_t capacity);
    static void generateADTS(char* buffer, uint32_t sampleSize, uint32_t objectType,
                             uint32_t frequencyIndex, uint32_t channelConfiguration);
    bool seek(int seconds, int sampleRate);
    bool seekAACFrame(uint32_t index);

    uint64_t length() const { return m_length; }
    bool isInitialised() const { return m_initialised; }
    // Samples that can be read (those the chunk tables place).
    uint32_t sampleCount() const { return m_sampleCount; }
    uint32_t nextSample() const { return m_nextSample; }
    uint64_t sampleOffset(uint32_t index) const;

private:
    bool mapChunks(const TrackTables& tables);

    BinaryStream* m_stream = nullptr;
    uint64_t m_length = 0;
    bool m_initialised = false;
    uint32_t m_firstChunkOffset = 0;
    TrackTables m_tables;
    uint32_t m_objectType = 0;
    uint32_t m_frequencyIndex = 0;
    uint32_t m_channelConfiguration = 0;
    uint32_t m_nextSample = 0;

    uint32_t m_sampleCount = 0;
    // Per chunk: its file offset and its first sample.
    std::vector<uint64_t> m_chunkOffsets;
    std::vector<uint32_t> m_chunkFirstSample;
    // Offset of each sample from the start of the sample data when sizes come
    // from a table (count + 1 entries); empty for a uniform size.
    std::vector<uint64_t> m_sizePrefix;
    // Where the stream stands after the last read, to spare a seek per frame.
    uint64_t m_streamPosition = UINT64_MAX;
};

} // namespace MP4
