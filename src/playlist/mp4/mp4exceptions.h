#pragma once

#include <cstdint>
#include <exception>

namespace MP4 {

// The reader throws only when its input cannot be opened; everything wrong
// inside a file ends in a failed lookup instead.
class Exception : public std::exception
{
public:
    static constexpr uint32_t kNoCode = 0xFFFFFFFFu;

    explicit Exception(uint32_t code = kNoCode) : m_code(code) {}
    uint32_t getCode() const noexcept { return m_code; }

private:
    uint32_t m_code;
};

class BinaryStreamException : public Exception
{
public:
    static constexpr uint32_t kNoInputFile = 0;
    static constexpr uint32_t kFileOpenError = 1;

    using Exception::Exception;
    const char* what() const noexcept override;
};

class ParserException : public Exception
{
public:
    static constexpr uint32_t kNoInputFile = 0;

    using Exception::Exception;
    const char* what() const noexcept override;
};

class UnknownAtomException : public Exception
{
public:
    static constexpr uint32_t kNoAtomType = 0;

    using Exception::Exception;
    const char* what() const noexcept override;
};

} // namespace MP4
