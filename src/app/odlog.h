#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// "[D]", "[W]", "[C]", "[F]", or "[U]" for every other type (info among them).
QString ODLogLevelTag(QtMsgType type);

// Messages carry what peers sent (a reply, a frame, a comment), which has no
// bound of its own: a line holds at most this many characters of one.
constexpr int kODLogMessageLimit = 4000;

// The message cut to kODLogMessageLimit characters, followed by "…" and its
// whole length, when it is longer; shorter, unchanged.
QString ODBoundLogMessage(const QString& message);

// `text` with every control character but line feeds and tabs written out as
// \xNN (\uNNNN above 0x7f), so that text from outside (a listener's NUL, a
// terminal escape) cannot make the log binary or drive the terminal that shows it.
QString ODEscapeLogControls(const QString& text);

// One log line without its line ending: "[yyyy.MM.dd hh:mm:ss] [T] message",
// the message bounded (ODBoundLogMessage), then its control characters escaped
// (ODEscapeLogControls).
// Filled in one pass, so '%' sequences inside the message stay as they are.
QString ODFormatLogLine(QtMsgType type, const QDateTime& when, const QString& message);

// "OndeloDebugLogs_" + six characters + ".txt"; the characters come from Qt's
// pseudo-random generator seeded with `seed`, so equal seeds give equal names.
QString ODDebugLogExportName(uint seed);
