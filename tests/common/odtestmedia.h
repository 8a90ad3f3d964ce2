#pragma once

#include <QByteArray>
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

// Runs ffmpeg quietly (no stdin, errors only, overwriting) with `arguments`.
bool odRunFfmpeg(const QStringList& arguments);

// Runs sox with `arguments` (e.g. "-n", "-r", "8000", ..., path, "synth", ...).
bool odRunSox(const QStringList& arguments);

// Writes `seconds` of the lavfi audio source `source` (a sine, or an
// aevalsrc expression) at `sampleRate` with `channels` channels to `path`;
// `extraArguments` (codec, sample format) go before the output path.
bool odMakeTone(const QString& path, const QString& source, int sampleRate, int channels, double seconds,
                const QStringList& extraArguments = {});

// The file decoded by ffmpeg to interleaved s16le at its own rate and channel
// count, or, when given, at `sampleRate` / `channels`; empty on failure.
QByteArray odDecodeToS16(const QString& path, int sampleRate = 0, int channels = 0);

// Measurements on interleaved s16le: the RMS level of one channel in dB
// below full scale (-inf for silence) and the frequency of a tone in one
// channel by upward zero crossings between `fromSeconds` and `toSeconds`.
double odLevelDb(const QByteArray& s16, int channels, int channel = 0);
double odToneFrequency(const QByteArray& s16, int sampleRate, int channels, double fromSeconds, double toSeconds,
                       int channel = 0);
