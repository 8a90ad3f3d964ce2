#include "playlist/playlistitem.h"

#include <QFile>
#include <QFileInfo>

#include <fileref.h>
#include <tag.h>
#include <tstring.h>

namespace {

QString fromTagLib(const TagLib::String& text)
{
    return QString::fromUtf8(text.toCString(true));
}

} // namespace

PlaylistItem::PlaylistItem(const QUrl& fileUrl)
    : m_fileUrl(fileUrl)
{
    init();
}

void PlaylistItem::init()
{
    m_duration = 0;
    m_valid = false;

    const QString path = getFilename();
    m_codec = extensionToCodec(QFileInfo(path).suffix());

    const QByteArray encodedPath = QFile::encodeName(path);
    TagLib::FileRef file(encodedPath.constData(), true, TagLib::AudioProperties::Average);
    if (!file.isNull() && file.tag()) {
        const TagLib::Tag* tag = file.tag();
        m_title = fromTagLib(tag->title());
        m_artist = fromTagLib(tag->artist());
        m_album = fromTagLib(tag->album());
        m_comment = fromTagLib(tag->comment());
        m_genre = fromTagLib(tag->genre());
        m_year = tag->year();
        m_track = tag->track();
        if (const TagLib::AudioProperties* properties = file.audioProperties())
            m_duration = properties->length();
    }

    m_basename = QFileInfo(path).fileName();
    if (m_title.isEmpty())
        m_title = m_basename;
    m_valid = true;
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
