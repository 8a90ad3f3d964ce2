#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// "[D]", "[W]", "[C]", "[F]", or "[U]" for every other type (info among them).
QString ODLogLevelTag(QtMsgType type);

// One log line without its line ending: "[yyyy.MM.dd hh:mm:ss] [T] message".
// Filled in one pass, so '%' sequences inside the message stay as they are.
QString ODFormatLogLine(QtMsgType type, const QDateTime& when, const QString& message);

// "OndeloDebugLogs_" + six characters + ".txt"; the characters come from Qt's
// pseudo-random generator seeded with `seed`, so equal seeds give equal names.
QString ODDebugLogExportName(uint seed);
