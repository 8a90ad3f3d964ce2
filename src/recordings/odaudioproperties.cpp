#include "recordings/odaudioproperties.h"

#include <QFile>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tfilestream.h>

namespace {

// What TagLib may read of one file. Its headers and the frames it looks at
// near either end take kilobytes; a file whose end was lost to a power cut
// can hold gigabytes of zeros, which TagLib would search frame by frame for a
// minute. Past the bound nothing more is read, and the file's length is
// unknown (0) rather than holding every file listed after it.
constexpr unsigned long kReadBudgetBytes = 16UL * 1024 * 1024;

// A read-only file stream that answers every read once the budget is spent
// with nothing, as at the end of the file.
class ODBoundedFileStream : public TagLib::IOStream
{
public:
    explicit ODBoundedFileStream(TagLib::FileName name)
        : m_file(name, true)
    {
    }

    TagLib::FileName name() const override { return m_file.name(); }
    TagLib::ByteVector readBlock(unsigned long length) override
    {
        if (length > m_budget) {
            m_budget = 0;
            return TagLib::ByteVector();
        }
        m_budget -= length;
        return m_file.readBlock(length);
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return m_file.isOpen(); }
    // Spent, the stream reads nothing more: TagLib's search then only counts
    // down the offsets, without a system call for each of them.
    void seek(long offset, Position p) override
    {
        if (m_budget > 0)
            m_file.seek(offset, p);
    }
    void clear() override { m_file.clear(); }
    long tell() const override { return m_file.tell(); }
    long length() override { return m_file.length(); }
    void truncate(long) override {}

private:
    TagLib::FileStream m_file;
    unsigned long m_budget = kReadBudgetBytes;
};

} // namespace

ODAudioProperties odReadAudioProperties(const QString& path)
{
    ODAudioProperties properties;
    if (path.isEmpty())
        return properties;

    // TagLib takes the path in the file system's own encoding.
    const QByteArray localPath = QFile::encodeName(path);
    ODBoundedFileStream stream(localPath.constData());
    if (!stream.isOpen())
        return properties;
    TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
    if (file.isNull() || !file.audioProperties())
        return properties;

    properties.readable = true;
    properties.lengthSeconds = file.audioProperties()->lengthInSeconds();
    properties.bitrateKbps = file.audioProperties()->bitrate();
    return properties;
}
