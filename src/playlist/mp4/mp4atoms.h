#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace MP4 {

class BinaryStream;
class ContainerAtom;
class MDAT;

// One atom ("box") of the file. The type is the four-character code in upper
// case.
class Atom
{
public:
    explicit Atom(std::string type);
    virtual ~Atom();

    Atom(const Atom&) = delete;
    Atom& operator=(const Atom&) = delete;

    virtual std::string description() const = 0;
    virtual bool isValid() const;
    std::string getType() const;

    virtual const ContainerAtom* asContainer() const;

protected:
    std::string m_type;
};

// An atom with a payload of its own. processData is called with the stream at
// the first payload byte and consumes the payload; the default skips it.
class DataAtom : public Atom
{
public:
    using Atom::Atom;
    virtual void processData(BinaryStream* stream, uint64_t length);
    std::string description() const override;
};

// Version and flags word in front of the payload.
class FullBox : public DataAtom
{
public:
    using DataAtom::DataAtom;
    void processData(BinaryStream* stream, uint64_t length) override;
    uint8_t version() const { return m_version; }
    uint32_t flags() const { return m_flags; }

protected:
    // The times that open the movie and media headers: 32-bit, or 64-bit in
    // version 1, around a 32-bit time scale.
    struct Times
    {
        uint64_t creation = 0;
        uint64_t modification = 0;
        uint32_t timescale = 0;
        uint64_t duration = 0;
    };
    // Reads the version and flags word, then the times.
    Times readTimes(BinaryStream* stream, uint64_t length);
    std::string timesDescription(const Times& times) const;

    uint8_t m_version = 0;
    uint32_t m_flags = 0;
};

// An atom whose contents are the atoms that follow it in the file. Children
// are kept ordered by type (byte-wise), equal types in the order added.
class ContainerAtom : public Atom
{
public:
    using Atom::Atom;

    // The container takes ownership; a null atom is ignored.
    void addChild(std::unique_ptr<Atom> atom);
    // This container when its type is `type`; otherwise the first child of
    // that type met before the first container child, or else whatever the
    // search of that container child gives. Null when nothing is found.
    const Atom* findChild(const std::string& type) const;
    Atom* findChild(const std::string& type);
    bool hasChildren() const;
    std::size_t numberOfChildren() const;
    const std::multimap<std::string, std::unique_ptr<Atom>>& children() const { return m_children; }

    std::string description() const override;
    const ContainerAtom* asContainer() const override;

protected:
    std::string childrenDescription() const;

    std::multimap<std::string, std::unique_ptr<Atom>> m_children;
};

// Skipped payloads of codes the reader does not know.
class UnknownAtom : public DataAtom
{
public:
    UnknownAtom(); // throws UnknownAtomException (code 0)
    explicit UnknownAtom(const std::string& type);
    std::string description() const override;
};

// Codes whose payload the reader skips.
#define OD_MP4_SKIPPED_ATOM(Name, Type) \
    class Name : public DataAtom \
    { \
    public: \
        Name() : DataAtom(Type) {} \
    };

OD_MP4_SKIPPED_ATOM(BXML, "BXML")
OD_MP4_SKIPPED_ATOM(CO64, "CO64")
OD_MP4_SKIPPED_ATOM(CPRT, "CPRT")
OD_MP4_SKIPPED_ATOM(CTTS, "CTTS")
OD_MP4_SKIPPED_ATOM(DREF, "DREF")
OD_MP4_SKIPPED_ATOM(ELST, "ELST")
OD_MP4_SKIPPED_ATOM(FREE, "FREE")
OD_MP4_SKIPPED_ATOM(FRMA, "FRMA")
OD_MP4_SKIPPED_ATOM(HDLR, "HDLR")
OD_MP4_SKIPPED_ATOM(HMHD, "HMHD")
OD_MP4_SKIPPED_ATOM(IINF, "IINF")
OD_MP4_SKIPPED_ATOM(ILOC, "ILOC")
OD_MP4_SKIPPED_ATOM(IMIF, "IMIF")
OD_MP4_SKIPPED_ATOM(IPMC, "IPMC")
OD_MP4_SKIPPED_ATOM(MEHD, "MEHD")
OD_MP4_SKIPPED_ATOM(MFHD, "MFHD")
OD_MP4_SKIPPED_ATOM(MFRO, "MFRO")
OD_MP4_SKIPPED_ATOM(PADB, "PADB")
OD_MP4_SKIPPED_ATOM(PDIN, "PDIN")
OD_MP4_SKIPPED_ATOM(PITM, "PITM")
OD_MP4_SKIPPED_ATOM(SBGP, "SBGP")
OD_MP4_SKIPPED_ATOM(SCHI, "SCHI")
OD_MP4_SKIPPED_ATOM(SCHM, "SCHM")
OD_MP4_SKIPPED_ATOM(SDTP, "SDTP")
OD_MP4_SKIPPED_ATOM(SGPD, "SGPD")
OD_MP4_SKIPPED_ATOM(SMHD, "SMHD")
OD_MP4_SKIPPED_ATOM(STDP, "STDP")
OD_MP4_SKIPPED_ATOM(STSH, "STSH")
OD_MP4_SKIPPED_ATOM(STSS, "STSS")
OD_MP4_SKIPPED_ATOM(STZ2, "STZ2")
OD_MP4_SKIPPED_ATOM(SUBS, "SUBS")
OD_MP4_SKIPPED_ATOM(TFHD, "TFHD")
OD_MP4_SKIPPED_ATOM(TFRA, "TFRA")
OD_MP4_SKIPPED_ATOM(TKHD, "TKHD")
OD_MP4_SKIPPED_ATOM(TREF, "TREF")
OD_MP4_SKIPPED_ATOM(TREX, "TREX")
OD_MP4_SKIPPED_ATOM(TRUN, "TRUN")
OD_MP4_SKIPPED_ATOM(UDTA, "UDTA")
OD_MP4_SKIPPED_ATOM(VMHD, "VMHD")

#undef OD_MP4_SKIPPED_ATOM

// "xml ": skipped, and typed with the three letters alone.
class XML : public DataAtom
{
public:
    XML() : DataAtom("XML") {}
    std::string description() const override;
};

class FTYP : public DataAtom
{
public:
    FTYP() : DataAtom("FTYP") {}
    void processData(BinaryStream* stream, uint64_t length) override;
    std::string description() const override;

    const std::string& majorBrand() const { return m_majorBrand; }
    uint32_t minorVersion() const { return m_minorVersion; }
    const std::vector<std::string>& compatibleBrands() const { return m_compatibleBrands; }

private:
    std::string m_majorBrand;
    uint32_t m_minorVersion = 0;
    std::vector<std::string> m_compatibleBrands;
};

class MDHD : public FullBox
{
public:
    MDHD() : FullBox("MDHD") {}
    void processData(BinaryStream* stream, uint64_t length) override;
    std::string description() const override;

    uint32_t timescale() const { return m_times.timescale; }
    uint64_t duration() const { return m_times.duration; }
    const std::string& language() const { return m_language; }

private:
    Times m_times;
    std::string m_language;
};

class MVHD : public FullBox
{
public:
    MVHD() : FullBox("MVHD") {}
    void processData(BinaryStream* stream, uint64_t length) override;
    std::string description() const override;

    uint32_t timescale() const { return m_times.timescale; }
    uint64_t duration() const { return m_times.duration; }

private:
    Times m_times;
    float m_rate = 0;
    float m_volume = 0;
    uint32_t m_matrix[9] = {};
    uint32_t m_nextTrackId = 0;
};

// The root of a parsed file.
class File : public ContainerAtom
{
public:
    File() : ContainerAtom(std::string()) {}
    ~File() override;

    // Finds the audio track's tables and readies the media data for
    // generateAACFrame. False when the file holds no AAC track the reader can
    // play.
    bool initialiseM4ADecoding();
    // One sample wrapped in its 7-byte ADTS header, written to `buffer`, which
    // holds `capacity` bytes. Samples that do not fit (or exceed what ADTS can
    // carry) are corrupt and skipped. False at the end of the track, when a
    // sample is cut short by the end of the file, or before initialisation.
    bool generateAACFrame(char* buffer, std::size_t capacity);
    // Moves to the first sample that starts after `seconds`, timed on the
    // track's own time scale; `sampleRate` serves only a track without one.
    bool seek(int seconds, int sampleRate = 0);

    const MDAT* mediaData() const { return m_mediaData; }
    std::string description() const override;

private:
    MDAT* m_mediaData = nullptr;
};

} // namespace MP4
