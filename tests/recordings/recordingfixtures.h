#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Media made at test time and judged by the usual tools.

// Runs a program to its end; true when it exits with 0. Standard output is
// handed back when asked for.
bool odRunProgram(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);

// ffmpeg -y -v error <arguments> <path>; true when the file was written.
bool odMakeAudio(const QString& path, const QStringList& ffmpegArguments);

// A 440 Hz sine tone of `seconds`, stereo 44100 Hz unless the encoder
// arguments (e.g. "-ac", "1", "-b:a", "32k") say otherwise; the format
// follows the file name.
bool odMakeSineTone(const QString& path, double seconds, const QStringList& encoderArguments = {});

// A file of `size` bytes of one repeating pattern (not audio).
bool odMakeDataFile(const QString& path, qint64 size);

// ffprobe's duration of the file in seconds, or -1.
double odProbeDuration(const QString& path);

// `head -c <bytes> <path> | md5sum`, the hexadecimal digest only.
QString odShellMd5OfHead(const QString& path, qint64 bytes);
