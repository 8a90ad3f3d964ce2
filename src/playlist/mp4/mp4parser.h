#pragma once

#include "mp4atoms.h"
#include "mp4binarystream.h"

#include <cstddef>
#include <memory>
#include <string>

namespace MP4 {

// Reads a whole MP4 file into a tree of atoms in one pass, then serves the
// AAC track's samples as ADTS frames.
//
// The tree has the shape of the file's order rather than of the atoms'
// sizes: every container becomes the parent of all atoms that follow it, up
// to the next container, which becomes its child. Lookups follow that chain.
class Parser
{
public:
    // Containers nest about ten deep in real files; past this depth a
    // container's header is passed over and its contents stay where they are,
    // so a hostile chain cannot exhaust the stack.
    static constexpr int kMaxContainerDepth = 128;
    // Real files hold tens to a few thousand atoms; the tree stops growing
    // past this many, as if the file ended there.
    static constexpr std::size_t kMaxAtoms = 100000;

    Parser(); // throws ParserException (code 0)
    // Throws BinaryStreamException (code 1, "File open error") when the file
    // cannot be opened. Nothing inside the file throws.
    explicit Parser(const std::string& path);
    // Parses bytes in memory, which must outlive the parser.
    Parser(const char* data, std::size_t size);
    ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool initialiseM4ADecoding();
    bool generateAACFrame(char* buffer, std::size_t capacity);
    bool seek(int seconds, int sampleRate = 0);

    const File& file() const { return *m_file; }

private:
    void parse();

    // The stream goes first, then the tree.
    std::unique_ptr<File> m_file;
    std::unique_ptr<BinaryStream> m_stream;
};

} // namespace MP4
