#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace MP4 {

// A read-only big-endian byte stream over a file or over bytes in memory (the
// fuzz target parses from memory). Reads past the end leave the stream in its
// end-of-file state and give zeros; skips move by seeking, so the media data
// of a file is never read through.
class BinaryStream
{
public:
    // Throws BinaryStreamException (code 0): there is nothing to read.
    BinaryStream();
    // Opens `path` (UTF-8) in binary mode; throws BinaryStreamException with
    // code 1 when the file cannot be opened.
    explicit BinaryStream(const std::string& path);
    // Reads `size` bytes at `data`, which must outlive the stream.
    BinaryStream(const char* data, std::size_t size);
    ~BinaryStream();

    BinaryStream(const BinaryStream&) = delete;
    BinaryStream& operator=(const BinaryStream&) = delete;

    uint8_t readUnsignedChar();
    uint16_t readBigEndianUnsignedShort();
    uint32_t readBigEndianUnsignedInteger();
    uint64_t readBigEndianUnsignedLong();
    // A signed fixed-point number of intBits.fracBits; 2 bytes when the two
    // add up to 16, else 4.
    float readBigEndianFixedPoint(unsigned intBits, unsigned fracBits);
    // Three lower-case letters packed 5 bits each in a 16-bit word.
    std::string readBigEndianISO639Code();
    void readMatrix(uint32_t matrix[9]);

    // Raw bytes; gcount() tells how many arrived.
    void read(char* buffer, std::streamsize count);
    std::streamsize gcount() const;

    // Skips `count` bytes, or up to the end of the data (which sets eof).
    void ignore(uint64_t count);
    void seekg(uint64_t position);
    uint64_t tellg();
    // Length of the whole file or buffer in bytes.
    uint64_t size() const { return m_size; }
    // Bytes between the current position and the end (0 when failed).
    uint64_t remaining();

    void clear();
    bool good() const;
    bool eof() const;
    bool fail() const;

private:
    bool readExactly(unsigned char* bytes, std::size_t count);

    std::unique_ptr<std::streambuf> m_buffer;
    std::unique_ptr<std::istream> m_stream;
    uint64_t m_size = 0;
    // Bytes of a file already in the read buffer (files only: memory is
    // always sought).
    std::function<std::streamsize()> m_bufferedBytes;
};

} // namespace MP4
