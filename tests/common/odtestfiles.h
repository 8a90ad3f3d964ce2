#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

// The whole file, or nothing when it cannot be read.
QByteArray odReadFile(const QString& path);

// The start of every log line: "[yyyy.MM.dd hh:mm:ss] [T] ".
const QRegularExpression& odLogLinePattern();
