/*
 * Writes a fixed set of five short audio files into one folder, then adds them to a Playlist and
 * waits for its tag reads to finish. The table's order is the order that names, durations and
 * addAll use.
 */
#include "playlisttracks.h"

#include "common/odmediatools.h"
#include "playlist/playlist.h"

#include <QDir>
#include <QTest>

namespace {

// An entry with a null title is written without tags.
struct Track
{
    const char* name;
    const char* title;
    const char* artist;
    const char* album;
    const char* track;
    double seconds;
};

const Track kTracks[] = {
    {"b-song.flac", "b-song", "Beta", "One", "2", 3.5},
    {"zeta.MP3", "zeta", "Alpha", "Two", "1", 1.5},
    {"c-song.flac", "c-song", "Beta", "One", "1", 5.5},
    {"a-song.Flac", "a-song", "Beta", "One", "2", 2.5},
    {"untagged.wav", nullptr, nullptr, nullptr, nullptr, 4.5},
};

} // namespace

bool PlaylistTracks::make(const QString& folder)
{
    m_folder = folder;
    // Stops at the first file that cannot be made and leaves the files already written in place.
    for (const Track& track : kTracks) {
        QMap<QString, QString> tags;
        if (track.title) {
            tags = {{"title", track.title}, {"artist", track.artist}, {"album", track.album}, {"track", track.track}};
        }
        const QString name = QString::fromLatin1(track.name);
        // Only the exact upper-case ".MP3" suffix asks for mp3, and every other file passes an
        // empty format.
        const QString format = name.endsWith(QLatin1String(".MP3")) ? QStringLiteral("mp3") : QString();
        if (!odMakeAudioFile(path(name), track.seconds, tags, format))
            return false;
    }
    return true;
}

QString PlaylistTracks::path(const QString& name) const
{
    return QDir(m_folder).filePath(name);
}

void PlaylistTracks::addAll(Playlist* playlist) const
{
    for (const QString& name : names())
        playlist->addItem(path(name), -1);
    waitForTags(playlist);
}

bool PlaylistTracks::waitForTags(Playlist* playlist, int timeoutMs)
{
    // Polls while processing events and returns false if reads are still pending after timeoutMs.
    // addAll ignores this result.
    return QTest::qWaitFor([playlist] { return playlist->pendingTagReads() == 0; }, timeoutMs);
}

QStringList PlaylistTracks::column(const Playlist* playlist, int role)
{
    QStringList result;
    for (int row = 0; row < playlist->rowCount(); ++row)
        result << playlist->data(playlist->index(row), role).toString();
    return result;
}

QStringList PlaylistTracks::names()
{
    QStringList result;
    for (const Track& track : kTracks)
        result << QString::fromLatin1(track.name);
    return result;
}

QList<int> PlaylistTracks::durations()
{
    QList<int> result;
    // The cast truncates, so 3.5 s becomes 3 and the list is 3, 1, 5, 2, 4.
    for (const Track& track : kTracks)
        result << int(track.seconds);
    return result;
}
