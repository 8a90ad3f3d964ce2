#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Audio fixtures made at test time with ffmpeg, and ffprobe's view of them.

// Writes `seconds` of a stereo 44100 Hz sine tone to `path` with the given
// tags (ffmpeg metadata keys: title, artist, album, track, date, comment,
// genre). ffmpeg picks the container from the suffix unless `format` names
// it; `extraArguments` go before the output path (codec, tag options).
// Returns false, with ffmpeg's output as a warning, when ffmpeg fails.
bool odMakeAudioFile(const QString& path, double seconds, const QMap<QString, QString>& tags = {},
                     const QString& format = QString(), const QStringList& extraArguments = {});

// The container's duration in seconds as ffprobe reads it; -1 on failure.
double odProbeDuration(const QString& path);
