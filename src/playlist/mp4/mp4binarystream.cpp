/*
 * Puts either a file buffer or a MemoryBuffer over caller bytes behind one std::istream and builds
 * the big-endian reads on top. Every fixed-size read goes through readExactly, which yields zeros
 * on a short read and leaves the stream failed, so no value is built from half its bytes. Skips
 * and seeks clamp to the known size and set eof past it; a file stream passes over bytes already
 * in its buffer in place.
 */
#include "mp4binarystream.h"

#include "mp4exceptions.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

namespace MP4 {

namespace {

// A get area over caller-owned bytes, with the seeking std::istream needs.
class MemoryBuffer : public std::streambuf
{
public:
    MemoryBuffer(const char* data, std::size_t size)
    {
        // setg takes char*, though only a get area is set up here.
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        off_type base = 0;
        if (direction == std::ios_base::cur)
            base = gptr() - eback();
        else if (direction == std::ios_base::end)
            base = egptr() - eback();
        // Every direction ends in seekpos, which does the range check: offset -2 from the end of
        // 10 bytes lands at 8.
        return seekpos(pos_type(base + offset), which);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        const off_type target = off_type(position);
        // Positions from 0 up to the size itself are allowed; anything else returns -1 and leaves
        // the position where it was.
        if (!(which & std::ios_base::in) || target < 0 || target > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return position;
    }
};

// A file buffer that tells how much of the file it holds already.
class FileBuffer : public std::filebuf
{
public:
    std::streamsize buffered() const { return egptr() - gptr(); }
};

} // namespace

BinaryStream::BinaryStream()
{
    throw BinaryStreamException(BinaryStreamException::kNoInputFile);
}

BinaryStream::BinaryStream(const std::string& path)
{
    // A folder opens on Linux and a pipe blocks the open: only plain files
    // (or links to them) are read.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        throw BinaryStreamException(BinaryStreamException::kFileOpenError);
    auto file = std::make_unique<FileBuffer>();
    if (!file->open(path, std::ios_base::in | std::ios_base::binary))
        throw BinaryStreamException(BinaryStreamException::kFileOpenError);
    // Seeking to the end measures the file, and the stream must then be back at 0 before the first
    // read.
    const auto end = file->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (end == std::streampos(std::streamoff(-1))
        || file->pubseekpos(0, std::ios_base::in) != std::streampos(0)) {
        throw BinaryStreamException(BinaryStreamException::kFileOpenError);
    }
    m_size = uint64_t(std::streamoff(end));
    // The lambda keeps a raw pointer; m_buffer owns that buffer for the stream's whole life, and
    // m_stream is declared after it, so the istream is destroyed first.
    m_bufferedBytes = [buffer = file.get()]() { return buffer->buffered(); };
    m_buffer = std::move(file);
    m_stream = std::make_unique<std::istream>(m_buffer.get());
}

BinaryStream::BinaryStream(const char* data, std::size_t size)
    : m_buffer(std::make_unique<MemoryBuffer>(data, size))
    , m_stream(std::make_unique<std::istream>(m_buffer.get()))
    , m_size(size)
{
}

BinaryStream::~BinaryStream() = default;

bool BinaryStream::readExactly(unsigned char* bytes, std::size_t count)
{
    m_stream->read(reinterpret_cast<char*>(bytes), std::streamsize(count));
    if (std::size_t(m_stream->gcount()) == count)
        return true;
    // A short read zeroes the whole destination, so bytes that did arrive are not mixed with stale
    // ones; the stream keeps its failed state.
    std::memset(bytes, 0, count);
    return false;
}

uint8_t BinaryStream::readUnsignedChar()
{
    unsigned char byte[1];
    readExactly(byte, 1);
    return byte[0];
}

uint16_t BinaryStream::readBigEndianUnsignedShort()
{
    unsigned char b[2];
    readExactly(b, 2);
    return uint16_t((b[0] << 8) | b[1]);
}

uint32_t BinaryStream::readBigEndianUnsignedInteger()
{
    unsigned char b[4];
    readExactly(b, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

uint64_t BinaryStream::readBigEndianUnsignedLong()
{
    const uint64_t high = readBigEndianUnsignedInteger();
    // The high word is read in a statement of its own because the order in which the operands of |
    // are evaluated is unspecified.
    return (high << 32) | readBigEndianUnsignedInteger();
}

float BinaryStream::readBigEndianFixedPoint(unsigned intBits, unsigned fracBits)
{
    // 8.8 reads 2 bytes, so 0x0100 gives 256 / 256 = 1.0; 16.16 reads 4, so 0x00010000 gives 1.0.
    // The masks keep each shift below the width of its operand.
    if (intBits + fracBits == 16)
        return float(int16_t(readBigEndianUnsignedShort())) / float(1u << (fracBits & 15));
    const double scale = double(uint64_t(1) << (fracBits & 31));
    return float(double(int32_t(readBigEndianUnsignedInteger())) / scale);
}

std::string BinaryStream::readBigEndianISO639Code()
{
    const uint16_t packed = readBigEndianUnsignedShort();
    std::string code(3, ' ');
    // Each letter is stored less 0x60, so or-ing 0x60 back turns a field of 1 into 'a' (0x61).
    code[0] = char(((packed >> 10) & 0x1F) | 0x60);
    code[1] = char(((packed >> 5) & 0x1F) | 0x60);
    code[2] = char((packed & 0x1F) | 0x60);
    return code;
}

void BinaryStream::readMatrix(uint32_t matrix[9])
{
    for (int i = 0; i < 9; ++i)
        matrix[i] = readBigEndianUnsignedInteger();
}

void BinaryStream::read(char* buffer, std::streamsize count)
{
    m_stream->read(buffer, count);
}

std::streamsize BinaryStream::gcount() const
{
    return m_stream->gcount();
}

void BinaryStream::ignore(uint64_t count)
{
    if (!m_stream->good())
        return;
    const uint64_t left = remaining();
    if (count > left) {
        // Skipping past the end stops at the end and marks eof, as a read there would.
        seekg(m_size);
        m_stream->setstate(std::ios_base::eofbit);
        return;
    }
    // What the buffer already holds is passed over in place; anything longer
    // is a seek, so large payloads are never read.
    if (m_bufferedBytes && count <= uint64_t(std::max<std::streamsize>(m_bufferedBytes(), 0))) {
        m_stream->ignore(std::streamsize(count));
        return;
    }
    // count is at most remaining(), so the target stays within the size.
    seekg(tellg() + count);
}

void BinaryStream::seekg(uint64_t position)
{
    if (position > m_size) {
        // std::istream::seekg clears eofbit before it moves, so eof is set again after the clamp.
        m_stream->seekg(std::streamoff(m_size));
        m_stream->setstate(std::ios_base::eofbit);
        return;
    }
    m_stream->seekg(std::streamoff(position));
}

uint64_t BinaryStream::tellg()
{
    const auto position = m_stream->tellg();
    // tellg gives -1 once the stream has failed; that reads as being at the end.
    return position < 0 ? m_size : uint64_t(std::streamoff(position));
}

uint64_t BinaryStream::remaining()
{
    if (m_stream->fail())
        return 0;
    const uint64_t position = tellg();
    return position < m_size ? m_size - position : 0;
}

void BinaryStream::clear()
{
    m_stream->clear();
}

bool BinaryStream::good() const
{
    return m_stream->good();
}

bool BinaryStream::eof() const
{
    return m_stream->eof();
}

bool BinaryStream::fail() const
{
    return m_stream->fail();
}

} // namespace MP4
