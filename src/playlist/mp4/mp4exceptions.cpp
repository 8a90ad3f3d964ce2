/*
 * Maps each exception's code to a fixed message; any code a class does not name, the default
 * kNoCode among them, gives "Unknown exception".
 */
#include "mp4exceptions.h"

namespace MP4 {

const char* BinaryStreamException::what() const noexcept
{
    switch (getCode()) {
    case kNoInputFile:
        return "No input file";
    case kFileOpenError:
        return "File open error";
    default:
        return "Unknown exception";
    }
}

const char* ParserException::what() const noexcept
{
    return getCode() == kNoInputFile ? "No input file" : "Unknown exception";
}

const char* UnknownAtomException::what() const noexcept
{
    return getCode() == kNoAtomType ? "No atom type given" : "Unknown exception";
}

} // namespace MP4
