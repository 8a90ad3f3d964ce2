#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

// The whole file, or nothing when it cannot be read.
QByteArray odReadFile(const QString& path);

// The permission bits of what is at `path` itself (a link is not followed),
// -1 when nothing is there.
int odFileMode(const QString& path);

// The start of every log line: "[yyyy.MM.dd hh:mm:ss] [T] ".
const QRegularExpression& odLogLinePattern();
