/*
 * Turns a file or a memory buffer into an MP4::File tree in one pass at construction. parse reads
 * headers one after another: a container code opens a ContainerAtom that takes the atoms read
 * after it, and any other code becomes a DataAtom, from the catalogue or unknown, whose payload it
 * reads. The decoding calls pass straight to the File.
 */
#include "mp4parser.h"

#include "mp4exceptions.h"
#include "mp4sampletables.h"

#include <cstring>

namespace MP4 {

namespace {

bool isContainerCode(const char* code)
{
    // Codes are compared as written in the file, in lower case; the same letters in upper case are
    // not a container.
    static const char* const kContainers[] = {
        "dinf", "edts", "ipro", "mdia", "meta", "mfra", "minf", "moof",
        "moov", "mvex", "sinf", "skip", "stbl", "traf", "trak",
    };
    for (const char* container : kContainers) {
        if (std::memcmp(code, container, 4) == 0)
            return true;
    }
    return false;
}

template <typename T>
std::unique_ptr<DataAtom> make()
{
    return std::make_unique<T>();
}

std::unique_ptr<DataAtom> createAtom(const char* code)
{
    struct Entry
    {
        const char* code;
        std::unique_ptr<DataAtom> (*create)();
    };
    static const Entry kCatalogue[] = {
        {"bxml", make<BXML>}, {"co64", make<CO64>}, {"cprt", make<CPRT>}, {"ctts", make<CTTS>},
        {"dref", make<DREF>}, {"elst", make<ELST>}, {"free", make<FREE>}, {"frma", make<FRMA>},
        {"ftyp", make<FTYP>}, {"hdlr", make<HDLR>}, {"hmhd", make<HMHD>}, {"iinf", make<IINF>},
        {"iloc", make<ILOC>}, {"imif", make<IMIF>}, {"ipmc", make<IPMC>}, {"mdat", make<MDAT>},
        {"mdhd", make<MDHD>}, {"mehd", make<MEHD>}, {"mfhd", make<MFHD>}, {"mfro", make<MFRO>},
        {"mvhd", make<MVHD>}, {"padb", make<PADB>}, {"pdin", make<PDIN>}, {"pitm", make<PITM>},
        {"sbgp", make<SBGP>}, {"schi", make<SCHI>}, {"schm", make<SCHM>}, {"sdtp", make<SDTP>},
        {"sgpd", make<SGPD>}, {"smhd", make<SMHD>}, {"stco", make<STCO>}, {"stdp", make<STDP>},
        {"stsc", make<STSC>}, {"stsd", make<STSD>}, {"stsh", make<STSH>}, {"stss", make<STSS>},
        {"stsz", make<STSZ>}, {"stts", make<STTS>}, {"stz2", make<STZ2>}, {"subs", make<SUBS>},
        {"tfhd", make<TFHD>}, {"tfra", make<TFRA>}, {"tkhd", make<TKHD>}, {"tref", make<TREF>},
        {"trex", make<TREX>}, {"trun", make<TRUN>}, {"udta", make<UDTA>}, {"vmhd", make<VMHD>},
        {"xml ", make<XML>},
    };
    for (const Entry& entry : kCatalogue) {
        if (std::memcmp(code, entry.code, 4) == 0)
            return entry.create();
    }
    // Null tells parse to make an UnknownAtom instead.
    return nullptr;
}

std::string upperCase(const char* code)
{
    std::string type(code, 4);
    for (char& c : type) {
        // Only ASCII a to z change; every other byte of the code is kept.
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return type;
}

} // namespace

Parser::Parser()
{
    throw ParserException(ParserException::kNoInputFile);
}

Parser::Parser(const std::string& path)
    : m_file(std::make_unique<File>())
    , m_stream(std::make_unique<BinaryStream>(path))
{
    parse();
}

Parser::Parser(const char* data, std::size_t size)
    : m_file(std::make_unique<File>())
    , m_stream(std::make_unique<BinaryStream>(data, size))
{
    parse();
}

Parser::~Parser() = default;

void Parser::parse()
{
    BinaryStream* stream = m_stream.get();
    // current only ever moves down: each new container is added to the last one opened and becomes
    // current, so the containers form the single chain findChild follows.
    ContainerAtom* current = m_file.get();
    int depth = 0;
    std::size_t atoms = 0;
    while (atoms < kMaxAtoms) {
        const uint64_t start = stream->tellg();
        char header[8];
        stream->read(header, 8);
        if (stream->gcount() != 8)
            break;
        const uint32_t size = (uint32_t(uint8_t(header[0])) << 24) | (uint32_t(uint8_t(header[1])) << 16)
            | (uint32_t(uint8_t(header[2])) << 8) | uint32_t(uint8_t(header[3]));
        const char* code = header + 4;
        uint64_t headerLength = 8;
        // Sizes below the header's own wrap around to a payload running to the
        // end of the file (size 0 says just that).
        uint64_t payload = uint32_t(size - 8);
        if (size == 1) {
            const uint64_t largeSize = stream->readBigEndianUnsignedLong();
            if (!stream->good())
                break;
            headerLength = 16;
            // The 64-bit size counts all 16 header bytes; a value below 16 wraps the same way.
            payload = largeSize - 16;
        }
        ++atoms;

        if (isContainerCode(code)) {
            // Past kMaxContainerDepth the container's header is dropped and its children go into
            // the current container.
            if (depth < kMaxContainerDepth) {
                auto container = std::make_unique<ContainerAtom>(upperCase(code));
                ContainerAtom* next = container.get();
                current->addChild(std::move(container));
                current = next;
                ++depth;
            }
            // A container's payload is its children, so the next header is read straight after its
            // own.
            continue;
        }

        std::unique_ptr<DataAtom> atom = createAtom(code);
        if (!atom)
            atom = std::make_unique<UnknownAtom>(upperCase(code));
        DataAtom* data = atom.get();
        // The container owns the atom from here; data stays valid while the atom reads its
        // payload.
        current->addChild(std::move(atom));
        data->processData(stream, payload);

        // Whatever its contents made the atom read, the next header starts
        // where this atom's size says it ends.
        const uint64_t payloadStart = start + headerLength;
        // Example: an atom at 100 with an 8-byte header and payload 8 ends at 116. A payload
        // larger than the whole stream is taken as an end past it, so the sum cannot overflow.
        const uint64_t end = payload > stream->size() ? UINT64_MAX : payloadStart + payload;
        if (end > stream->size())
            break;
        // A payload read short or long, or a failed read, is put right by clearing the state and
        // seeking to the end the size gives.
        if (!stream->good() || stream->tellg() != end) {
            stream->clear();
            stream->seekg(end);
        }
        if (stream->eof())
            break;
    }
}

bool Parser::initialiseM4ADecoding()
{
    return m_file->initialiseM4ADecoding();
}

bool Parser::generateAACFrame(char* buffer, std::size_t capacity)
{
    return m_file->generateAACFrame(buffer, capacity);
}

bool Parser::seek(int seconds, int sampleRate)
{
    return m_file->seek(seconds, sampleRate);
}

} // namespace MP4
