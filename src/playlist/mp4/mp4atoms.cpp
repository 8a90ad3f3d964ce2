/*
 * Holds the parsed atom tree and decodes the payloads of the few atom kinds the player needs. The
 * parser adds each atom to a ContainerAtom and then calls processData with the stream at the
 * payload; header atoms read their version word and times through readTimes. ContainerAtom owns
 * its children in a multimap keyed by type, and findChild follows the containers inside it. On the
 * File root, initialiseM4ADecoding must succeed before generateAACFrame or seek do anything.
 */
#include "mp4atoms.h"

#include "mp4binarystream.h"
#include "mp4exceptions.h"
#include "mp4sampletables.h"

#include <sstream>

namespace MP4 {

Atom::Atom(std::string type) : m_type(std::move(type)) {}

Atom::~Atom() = default;

bool Atom::isValid() const
{
    return true;
}

std::string Atom::getType() const
{
    return m_type;
}

const ContainerAtom* Atom::asContainer() const
{
    // Only ContainerAtom returns itself here, so findChild can tell containers from data atoms
    // without a dynamic_cast.
    return nullptr;
}

void DataAtom::processData(BinaryStream* stream, uint64_t length)
{
    // A payload the class does not decode is skipped; BinaryStream::ignore seeks past long ones
    // and stops at the end of the data.
    stream->ignore(length);
}

std::string DataAtom::description() const
{
    return "MP4 Atom:           " + m_type + "\n";
}

void FullBox::processData(BinaryStream* stream, uint64_t)
{
    // The first word packs an 8-bit version over 24 flag bits: 0x01000005 gives version 1 and
    // flags 5.
    const uint32_t word = stream->readBigEndianUnsignedInteger();
    m_version = uint8_t(word >> 24);
    m_flags = word & 0xFFFFFF;
}

void ContainerAtom::addChild(std::unique_ptr<Atom> atom)
{
    if (!atom)
        return;
    const std::string type = atom->getType();
    // upper_bound keeps children of one type in the order they were added.
    m_children.emplace_hint(m_children.upper_bound(type), type, std::move(atom));
}

const Atom* ContainerAtom::findChild(const std::string& type) const
{
    // The tree is a chain: each container has at most one container child,
    // which the search follows as soon as it meets it.
    const ContainerAtom* container = this;
    // Example: from a root whose top level holds FREE, FTYP and MOOV (kept in that sorted order),
    // a search for STCO passes FREE and FTYP, meets the container MOOV and goes on there; a search
    // for FTYP returns before MOOV is reached.
    while (container) {
        if (container->m_type == type)
            return container;
        const ContainerAtom* next = nullptr;
        for (const auto& [childType, child] : container->m_children) {
            if (const ContainerAtom* sub = child->asContainer()) {
                next = sub;
                break;
            }
            // Only children sorted before the first container child are compared at this level;
            // later ones are never reached.
            if (childType == type)
                return child.get();
        }
        container = next;
    }
    return nullptr;
}

Atom* ContainerAtom::findChild(const std::string& type)
{
    return const_cast<Atom*>(static_cast<const ContainerAtom*>(this)->findChild(type));
}

bool ContainerAtom::hasChildren() const
{
    return !m_children.empty();
}

std::size_t ContainerAtom::numberOfChildren() const
{
    return m_children.size();
}

std::string ContainerAtom::childrenDescription() const
{
    std::string text;
    for (const auto& entry : m_children)
        text += entry.second->description();
    return text;
}

std::string ContainerAtom::description() const
{
    return "MP4 Container Atom: " + m_type + "\n" + childrenDescription();
}

const ContainerAtom* ContainerAtom::asContainer() const
{
    return this;
}

UnknownAtom::UnknownAtom() : DataAtom(std::string())
{
    throw UnknownAtomException(UnknownAtomException::kNoAtomType);
}

UnknownAtom::UnknownAtom(const std::string& type) : DataAtom(type) {}

std::string UnknownAtom::description() const
{
    return "MP4 Atom:           unknown (" + m_type + ")\n";
}

std::string XML::description() const
{
    return "MP4 Atom:           " + m_type + " \n";
}

void FTYP::processData(BinaryStream* stream, uint64_t length)
{
    char brand[4];
    stream->read(brand, 4);
    // gcount keeps the brand shorter than four bytes when the file ends inside it.
    m_majorBrand.assign(brand, std::size_t(stream->gcount()));
    m_minorVersion = stream->readBigEndianUnsignedInteger();
    // Brands fill the rest of the payload; stop at its end or the file's, and
    // leave a stray one to three bytes unread.
    uint64_t left = length >= 8 ? length - 8 : 0;
    while (left >= 4 && stream->good()) {
        stream->read(brand, 4);
        if (stream->gcount() != 4)
            break;
        m_compatibleBrands.emplace_back(brand, 4);
        left -= 4;
    }
}

std::string FTYP::description() const
{
    std::ostringstream text;
    text << DataAtom::description() << "    Major brand:       " << m_majorBrand << "\n"
         << "    Minor version:     " << m_minorVersion << "\n";
    for (const std::string& brand : m_compatibleBrands)
        text << "    Compatible brand:  " << brand << "\n";
    return text.str();
}

FullBox::Times FullBox::readTimes(BinaryStream* stream, uint64_t length)
{
    // The class is named so the virtual call does not go back into the override of MDHD or MVHD,
    // which is what calls readTimes.
    FullBox::processData(stream, length);
    const bool wide = m_version == 1;
    const auto readTime = [stream, wide]() -> uint64_t {
        return wide ? stream->readBigEndianUnsignedLong() : stream->readBigEndianUnsignedInteger();
    };
    Times times;
    times.creation = readTime();
    times.modification = readTime();
    times.timescale = stream->readBigEndianUnsignedInteger();
    times.duration = readTime();
    return times;
}

std::string FullBox::timesDescription(const Times& times) const
{
    std::ostringstream text;
    text << DataAtom::description() << "    Version:           " << unsigned(m_version) << "\n"
         << "    Creation time:     " << times.creation << "\n"
         << "    Modification time: " << times.modification << "\n"
         << "    Time scale:        " << times.timescale << "\n"
         << "    Duration:          " << times.duration << "\n";
    return text.str();
}

void MDHD::processData(BinaryStream* stream, uint64_t length)
{
    m_times = readTimes(stream, length);
    m_language = stream->readBigEndianISO639Code();
    // Bytes read so far are the 4-byte version word, times of 20 bytes (version 0) or 32 (version
    // 1) and the 2-byte language, so 22 or 34; the rest of the payload is skipped.
    const uint64_t used = m_version == 1 ? 34 : 22;
    if (length > used)
        stream->ignore(length - used);
}

std::string MDHD::description() const
{
    return timesDescription(m_times) + "    Language:          " + m_language + "\n";
}

void MVHD::processData(BinaryStream* stream, uint64_t length)
{
    m_times = readTimes(stream, length);
    // Rate is read as 16.16 and volume as 8.8 fixed point; the 10 bytes after the volume and the
    // 24 after the matrix are skipped unread.
    m_rate = stream->readBigEndianFixedPoint(16, 16);
    m_volume = stream->readBigEndianFixedPoint(8, 8);
    stream->ignore(10);
    stream->readMatrix(m_matrix);
    stream->ignore(24);
    m_nextTrackId = stream->readBigEndianUnsignedInteger();
}

std::string MVHD::description() const
{
    std::ostringstream text;
    text << timesDescription(m_times) << "    Rate:              " << m_rate << "\n"
         << "    Volume:            " << m_volume << "\n"
         << "    Next track ID:     " << m_nextTrackId << "\n";
    return text.str();
}

File::~File() = default;

bool File::initialiseM4ADecoding()
{
    // The first atom of each kind the lookup meets belongs to the first track
    // in the file; when that is not the AAC track the file is refused.
    TrackTables tables;
    // Each table is the first match findChild gives; STCO, STSZ, STSD and STTS must be present and
    // pass isValid, or decoding is refused.
    const auto* stco = dynamic_cast<const STCO*>(findChild("STCO"));
    if (!stco || !stco->isValid())
        return false;
    tables.chunkOffsets = stco;
    const auto* stsz = dynamic_cast<const STSZ*>(findChild("STSZ"));
    if (!stsz || !stsz->isValid())
        return false;
    tables.sampleSizes = stsz;
    const auto* stsd = dynamic_cast<const STSD*>(findChild("STSD"));
    if (!stsd || !stsd->isValid())
        return false;
    const auto* stts = dynamic_cast<const STTS*>(findChild("STTS"));
    if (!stts || !stts->isValid())
        return false;
    tables.sampleTimes = stts;
    // STSC and MDHD are not required: a missing STSC leaves a null pointer in the tables, and a
    // missing MDHD leaves the time scale as TrackTables sets it.
    tables.sampleToChunk = dynamic_cast<const STSC*>(findChild("STSC"));
    if (const auto* mdhd = dynamic_cast<const MDHD*>(findChild("MDHD")))
        tables.timescale = mdhd->timescale();
    auto* mdat = dynamic_cast<MDAT*>(findChild("MDAT"));
    if (!mdat || !mdat->isValid())
        return false;
    // The pointer is stored before the generator is readied, so generateAACFrame and seek reach
    // MDAT whatever initialiseAACGenerator returns; the tables point into this File's own tree.
    m_mediaData = mdat;
    return mdat->initialiseAACGenerator(tables, stsd->objectType(), stsd->frequencyIndex(),
                                        stsd->channelConfiguration());
}

bool File::generateAACFrame(char* buffer, std::size_t capacity)
{
    // Until initialiseM4ADecoding has found a media data atom, this returns false and leaves
    // buffer untouched.
    return m_mediaData && m_mediaData->generateAACFrame(buffer, capacity);
}

bool File::seek(int seconds, int sampleRate)
{
    return m_mediaData && m_mediaData->seek(seconds, sampleRate);
}

std::string File::description() const
{
    return "MP4 File:\n" + childrenDescription();
}

} // namespace MP4
