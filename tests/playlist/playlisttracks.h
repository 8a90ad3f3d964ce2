#pragma once

#include <QString>

class Playlist;
#include <QStringList>

// A folder of short tagged tracks made with ffmpeg for the playlist tests.
// Name (file), title, artist, album, track, whole seconds:
//   b-song.flac   b-song        Beta   One  2  3
//   zeta.MP3      zeta          Alpha  Two  1  1
//   c-song.flac   c-song        Beta   One  1  5
//   a-song.Flac   a-song        Beta   One  2  2
//   untagged.wav  (file name)   -      -    0  4
class PlaylistTracks
{
public:
    // Makes the tracks in `folder`; false when ffmpeg failed.
    bool make(const QString& folder);

    QString path(const QString& name) const;
    // Appends the five tracks to the playlist, in order, and waits for their
    // tags.
    void addAll(Playlist* playlist) const;
    // Waits until the playlist has read the tags of every row (they are read
    // off its thread); false at the deadline.
    static bool waitForTags(Playlist* playlist, int timeoutMs = 30000);
    // One role of every row, top to bottom.
    static QStringList column(const Playlist* playlist, int role);
    // The five names above, in that order.
    static QStringList names();
    // Their durations in whole seconds, in the same order.
    static QList<int> durations();

private:
    QString m_folder;
};
