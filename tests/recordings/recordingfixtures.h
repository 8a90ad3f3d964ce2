#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "common/odmediatools.h"

// Media made at test time and judged by the usual tools.

// A file of `size` bytes of one repeating pattern (not audio).
bool odMakeDataFile(const QString& path, qint64 size);

// `head -c <bytes> <path> | md5sum`, the hexadecimal digest only.
QString odShellMd5OfHead(const QString& path, qint64 bytes);
