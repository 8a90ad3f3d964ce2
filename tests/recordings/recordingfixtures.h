#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "common/odmediatools.h"

// Media made at test time and judged by the usual tools.

// ffmpeg -y -v error <arguments> <path>; true when the file was written.
bool odMakeAudio(const QString& path, const QStringList& ffmpegArguments);

// A 440 Hz sine tone of `seconds`, stereo 44100 Hz unless the encoder
// arguments (e.g. "-ac", "1", "-b:a", "32k") say otherwise; the format
// follows the file name.
bool odMakeSineTone(const QString& path, double seconds, const QStringList& encoderArguments = {});

// A file of `size` bytes of one repeating pattern (not audio).
bool odMakeDataFile(const QString& path, qint64 size);

// `head -c <bytes> <path> | md5sum`, the hexadecimal digest only.
QString odShellMd5OfHead(const QString& path, qint64 bytes);
