#include "playlist/playlistitem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <fileref.h>
#include <tag.h>
#include <tfilestream.h>
#include <tstring.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fromTagLib(const TagLib::String& text)
{
    return QString::fromUtf8(text.toCString(true));
}

// TagLib looks for audio frames (and for the markers of some formats) in
// small reads, block after block, to the end of the file if need be: in a
// file of zeros, a download cut short, that is every byte at a crawl. Large
// reads are tags and pictures, whose sizes the file declares. The small ones
// stop being answered after this much, as if the file ended there.
constexpr unsigned long kScanReadSize = 64 * 1024;
constexpr long kScanBudget = 4 * 1024 * 1024;

class BoundedFileStream : public TagLib::FileStream
{
public:
    // Takes over `fd`.
    BoundedFileStream(int fd, const QByteArray& name)
        : TagLib::FileStream(fd, true)
        , m_name(name)
    {
    }

    // TagLib picks the file type by this name's suffix.
    TagLib::FileName name() const override { return m_name.constData(); }

    TagLib::ByteVector readBlock(unsigned long length) override
    {
        if (length <= kScanReadSize) {
            if (m_scanned >= kScanBudget) {
                m_exhausted = true;
                return TagLib::ByteVector();
            }
            m_scanned += long(length);
        }
        return TagLib::FileStream::readBlock(length);
    }

    bool exhausted() const { return m_exhausted; }

private:
    QByteArray m_name;
    long m_scanned = 0;
    bool m_exhausted = false;
};

QString notRegularReason(mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("not a regular file (a folder)");
    if (S_ISFIFO(mode))
        return QStringLiteral("not a regular file (a named pipe)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("not a regular file (a device)");
    if (S_ISSOCK(mode))
        return QStringLiteral("not a regular file (a socket)");
    return QStringLiteral("not a regular file");
}

QAtomicInteger<quint64> nextItemId(1);

} // namespace

PlaylistItem::PlaylistItem(const QUrl& fileUrl, bool readNow)
    : m_id(nextItemId.fetchAndAddRelaxed(1))
    , m_fileUrl(fileUrl)
{
    setFromName();
    m_valid = true;
    if (readNow)
        init();
}

void PlaylistItem::init()
{
    applyTags(readTags(getFilename()));
}

void PlaylistItem::setFromName()
{
    const QFileInfo info(getFilename());
    m_codec = extensionToCodec(info.suffix());
    m_basename = info.fileName();
    if (m_title.isEmpty())
        m_title = m_basename;
}

QString PlaylistItem::notRegularFileReason(const QString& path)
{
    struct stat status;
    // A missing file is left to fail when played, as it may yet appear.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    return notRegularReason(status.st_mode);
}

PlaylistItemTags PlaylistItem::readTags(const QString& path)
{
    PlaylistItemTags tags;
    // Opening a FIFO blocks until a writer comes, and a device never ends:
    // neither is opened for reading.
    tags.unplayable = notRegularFileReason(path);
    if (!tags.unplayable.isEmpty())
        return tags;

    const QByteArray encodedPath = QFile::encodeName(path);
    // Non-blocking, and checked again once open, for a name that was
    // swapped for something else in between.
    const int fd = ::open(encodedPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return tags;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        tags.unplayable = notRegularReason(status.st_mode);
        ::close(fd);
        return tags;
    }

    BoundedFileStream stream(fd, encodedPath);
    TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
    if (!file.isNull() && file.tag()) {
        const TagLib::Tag* tag = file.tag();
        tags.hasTag = true;
        tags.title = fromTagLib(tag->title());
        tags.artist = fromTagLib(tag->artist());
        tags.album = fromTagLib(tag->album());
        tags.comment = fromTagLib(tag->comment());
        tags.genre = fromTagLib(tag->genre());
        tags.year = tag->year();
        tags.track = tag->track();
        if (const TagLib::AudioProperties* properties = file.audioProperties())
            tags.duration = properties->length();
    }
    // A short file without audio is only known to fail once played; a large
    // one whose scan ran out found no audio where audio must begin.
    const TagLib::AudioProperties* properties = file.isNull() ? nullptr : file.audioProperties();
    const bool audioFound = properties && (properties->lengthInMilliseconds() > 0 || properties->bitrate() > 0);
    if (stream.exhausted() && !audioFound)
        tags.unplayable = QStringLiteral("no audio found in its first %1 MiB").arg(kScanBudget / (1024 * 1024));
    return tags;
}

void PlaylistItem::applyTags(const PlaylistItemTags& tags)
{
    m_tagsRead = true;
    m_duration = 0;
    // Without a tag the fields keep what they held.
    if (tags.hasTag) {
        m_title = tags.title;
        m_artist = tags.artist;
        m_album = tags.album;
        m_comment = tags.comment;
        m_genre = tags.genre;
        m_year = tags.year;
        m_track = tags.track;
        m_duration = tags.duration;
    }
    setFromName();
    m_valid = tags.unplayable.isEmpty();
    if (!m_valid) {
        // Shown as a row that failed to play: the file name and an error.
        m_artist = getFilename();
        m_comment = tags.unplayable;
        qWarning().noquote().nospace() << "Playlist item " << getFilename() << " cannot be played: " << tags.unplayable;
    }
}

void PlaylistItemTagReader::read(quint64 itemId, QString path)
{
    if (itemId < m_obsoleteBelow->loadAcquire())
        return;
    emit tagsRead(itemId, PlaylistItem::readTags(path));
}

QString PlaylistItem::getFilename() const
{
    return m_fileUrl.path(QUrl::FullyDecoded);
}

PlaylistItemSource PlaylistItem::source() const
{
    return PlaylistItemSource{getFilename(), m_codec};
}

int PlaylistItem::extensionToCodec(const QString& suffix)
{
    const QString lower = suffix.toLower();
    if (lower == QLatin1String("m4a"))
        return CodecM4A;
    if (lower == QLatin1String("aif") || lower == QLatin1String("aiff"))
        return CodecAIFF;
    if (lower == QLatin1String("flac"))
        return CodecFLAC;
    if (lower == QLatin1String("ogg"))
        return CodecOGG;
    if (lower == QLatin1String("mp3"))
        return CodecMP3;
    if (lower == QLatin1String("wav"))
        return CodecWAV;
    return CodecNone;
}
