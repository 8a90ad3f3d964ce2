#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

// What the playback threads need to open an item, copied out of it: the item
// belongs to the GUI thread, which may delete it (a row removed, the list
// cleared or reloaded) while a decoder is still being made on another thread.
struct PlaylistItemSource
{
    QString path;
    int codec = 0;
};
Q_DECLARE_METATYPE(PlaylistItemSource)

// One row of the playlist: a local audio file, its codec chosen by suffix,
// and the tags and duration that TagLib reads from it. An item is valid until
// the engine fails to play it; a file that cannot be read still makes a
// valid item titled with its file name.
class PlaylistItem : public QObject
{
    Q_OBJECT

public:
    // Codec numbers; the decoders are chosen by these.
    enum Codec {
        CodecNone = 0,
        CodecM4A = 1,
        CodecAIFF = 2,
        CodecFLAC = 3,
        CodecOGG = 4,
        CodecMP3 = 5,
        CodecWAV = 6,
    };

    explicit PlaylistItem(const QUrl& fileUrl);

    // (Re)reads codec, tags and duration from the file.
    void init();

    QString getFilename() const;
    int getCodec() const { return m_codec; }
    QUrl getFileUrl() const { return m_fileUrl; }
    PlaylistItemSource source() const;

    static int extensionToCodec(const QString& suffix);

    QString getBasename() const { return m_basename; }
    QString getTitle() const { return m_title; }
    QString getArtist() const { return m_artist; }
    QString getAlbum() const { return m_album; }
    QString getComment() const { return m_comment; }
    QString getGenre() const { return m_genre; }
    uint getYear() const { return m_year; }
    uint getTrack() const { return m_track; }
    int getDuration() const { return m_duration; }
    bool isValid() const { return m_valid; }

    void setArtist(const QString& artist) { m_artist = artist; }
    void setValid(bool valid) { m_valid = valid; }

private:
    QUrl m_fileUrl;
    int m_codec = CodecNone;
    QString m_basename;
    QString m_title;
    QString m_artist;
    QString m_album;
    QString m_comment;
    QString m_genre;
    uint m_year = 0;
    uint m_track = 0;
    int m_duration = 0;
    bool m_valid = false;
};
