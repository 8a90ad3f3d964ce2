#pragma once

#include <QAtomicInteger>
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

// What reading an item's file gave: its tags and duration, or why the file
// cannot be played at all. A plain value, made on the tag reader's thread.
struct PlaylistItemTags
{
    bool hasTag = false;
    QString title;
    QString artist;
    QString album;
    QString comment;
    QString genre;
    uint year = 0;
    uint track = 0;
    int duration = 0;
    // Empty for a file worth trying; else why it never will play (not a
    // regular file, no audio where audio must start).
    QString unplayable;
};
Q_DECLARE_METATYPE(PlaylistItemTags)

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

    // With `readNow` false only what the name tells is set (codec, title from
    // the file name); the tags come later through applyTags.
    explicit PlaylistItem(const QUrl& fileUrl, bool readNow = true);
    // From a path as fileNameFromBytes gives it; it may hold bytes that are
    // not text, which a URL cannot keep.
    explicit PlaylistItem(const QString& path, bool readNow = true);

    // (Re)reads codec, tags and duration from the file, on this thread.
    void init();

    // Reads a file's tags and duration; safe on any thread. Only a regular
    // file is opened, and the scan for audio is bounded, so a device, a FIFO
    // or a huge file without audio costs little.
    static PlaylistItemTags readTags(const QString& path);
    // Takes what readTags found.
    void applyTags(const PlaylistItemTags& tags);
    // False until the first applyTags: tags and duration are not known yet.
    bool tagsRead() const { return m_tagsRead; }
    // Tells the rows apart across moves and removals; never reused.
    quint64 id() const { return m_id; }

    // A file name is the file system's bytes. Those that are not text in the
    // local encoding (a name from an older system, in Latin-1, on a UTF-8
    // one) are kept each as one code unit of its own (U+DC80 to U+DCFF, which
    // text never holds), so that the name goes back to exactly its bytes.
    static QString fileNameFromBytes(const QByteArray& bytes);
    static QByteArray fileNameToBytes(const QString& path);
    // The local path of a file URL (or of a bare path), byte for byte
    // (percent-encoded bytes that are not UTF-8 included); empty for a URL
    // of another scheme.
    static QString pathFromUrl(const QUrl& url);

    // Empty when `path` names a regular file (after following links), or
    // does not exist at all; else why it must not be opened.
    static QString notRegularFileReason(const QString& path);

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
    void setFromName();

    quint64 m_id;
    bool m_tagsRead = false;
    QUrl m_fileUrl;
    QString m_path;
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

// Reads items' tags on the thread it is moved to, so that a slow file never
// holds the window. Requests of ids below `obsoleteBelow` are skipped: their
// items are gone (the list was cleared or reloaded).
class PlaylistItemTagReader : public QObject
{
    Q_OBJECT

public:
    explicit PlaylistItemTagReader(const QAtomicInteger<quint64>* obsoleteBelow)
        : m_obsoleteBelow(obsoleteBelow)
    {
    }

public slots:
    void read(quint64 itemId, QString path);

signals:
    void tagsRead(quint64 itemId, PlaylistItemTags tags);

private:
    const QAtomicInteger<quint64>* m_obsoleteBelow;
};
