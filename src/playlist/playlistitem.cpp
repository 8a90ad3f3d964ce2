#include "playlist/playlistitem.h"

#include "playlist/odboundedtaglibstream.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <fileref.h>
#include <tag.h>
#include <tstring.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fromTagLib(const TagLib::String& text)
{
    return QString::fromUtf8(text.toCString(true));
}

// A file of zeros, a download cut short, has its frames searched for to the
// end by TagLib; the small reads of that search stop being answered after
// this much, as if the file ended there.
constexpr long kScanBudget = 4 * 1024 * 1024;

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
    : PlaylistItem(fileUrl.path(QUrl::FullyDecoded), readNow)
{
    m_fileUrl = fileUrl;
}

PlaylistItem::PlaylistItem(const QString& path, bool readNow)
    : m_id(nextItemId.fetchAndAddRelaxed(1))
    , m_fileUrl(QUrl::fromLocalFile(path))
    , m_path(path)
{
    setFromName();
    m_valid = true;
    if (readNow)
        init();
}

namespace {

bool localEncodingIsUtf8()
{
    static const bool utf8 = QTextCodec::codecForLocale()->mibEnum() == 106;
    return utf8;
}

constexpr ushort kEscapedByteBase = 0xDC00;

} // namespace

QString PlaylistItem::fileNameFromBytes(const QByteArray& bytes)
{
    // Other local encodings give every byte a character of its own.
    if (!localEncodingIsUtf8())
        return QFile::decodeName(bytes);
    QString name;
    name.reserve(bytes.size());
    int at = 0;
    while (at < bytes.size()) {
        const uchar lead = uchar(bytes.at(at));
        int length = 1;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        if (lead < 0x80) {
            name += QChar(lead);
        } else {
            // A sequence is taken only when it is UTF-8 exactly as it would
            // be written back (no overlong forms, no surrogates).
            const QByteArray sequence = bytes.mid(at, length);
            const QString decoded = QString::fromUtf8(sequence);
            if (length > 1 && sequence.size() == length && decoded.toUtf8() == sequence) {
                name += decoded;
            } else {
                name += QChar(ushort(kEscapedByteBase + lead));
                length = 1;
            }
        }
        at += length;
    }
    return name;
}

QByteArray PlaylistItem::fileNameToBytes(const QString& path)
{
    if (!localEncodingIsUtf8())
        return QFile::encodeName(path);
    QByteArray bytes;
    bytes.reserve(path.size());
    int from = 0;
    for (int at = 0; at < path.size(); ++at) {
        const ushort unit = path.at(at).unicode();
        const bool escaped = unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF
                             && !(at > 0 && path.at(at - 1).isHighSurrogate());
        if (!escaped)
            continue;
        bytes += path.midRef(from, at - from).toUtf8();
        bytes += char(unit - kEscapedByteBase);
        from = at + 1;
    }
    bytes += path.midRef(from).toUtf8();
    return bytes;
}

QString PlaylistItem::pathFromUrl(const QUrl& url)
{
    // A URL without a scheme is taken as a bare path.
    if (!url.isLocalFile() && !url.scheme().isEmpty())
        return QString();
    // Fully encoded, a byte that is not UTF-8 stays "%E9": decoded here to
    // the byte itself, not to a replacement character.
    return fileNameFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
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
    if (::stat(fileNameToBytes(path).constData(), &status) != 0)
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

    const QByteArray encodedPath = fileNameToBytes(path);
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

    ODBoundedTagLibStream stream(fd, encodedPath, kScanBudget, ODBoundedTagLibStream::Counted::ScanReads);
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
    return m_path;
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
