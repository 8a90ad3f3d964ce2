/*
 * Turns a message into one log line: a level tag, a timestamp, and the message cut to its bound
 * and only then escaped, so escaping touches just the kept characters and an escaped line can grow
 * past the bound. Also names exported log files from a seed.
 */
#include "odlog.h"

#include <QLatin1String>

#include <algorithm>

QString ODLogLevelTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("[D]");
    case QtWarningMsg:
        return QStringLiteral("[W]");
    case QtCriticalMsg:
        return QStringLiteral("[C]");
    case QtFatalMsg:
        return QStringLiteral("[F]");
    default:
        return QStringLiteral("[U]");
    }
}

QString ODBoundLogMessage(const QString& message)
{
    if (message.size() <= kODLogMessageLimit)
        return message;
    // A character outside the basic plane is never cut in two.
    const int end = message.at(kODLogMessageLimit - 1).isHighSurrogate() ? kODLogMessageLimit - 1 : kODLogMessageLimit;
    // With a 5000-character message whose 4000th unit is a high surrogate, 3999 units are kept,
    // followed by "… (5000 characters in all)"; sizes count UTF-16 units, not code points.
    return message.left(end) + QStringLiteral("\u2026 (%1 characters in all)").arg(message.size());
}

QString ODEscapeLogControls(const QString& text)
{
    const auto isEscaped = [](QChar c) {
        return c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t');
    };
    if (std::none_of(text.cbegin(), text.cend(), isEscaped))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!isEscaped(c))
            escaped += c;
        else if (c.unicode() < 0x80)
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

QString ODFormatLogLine(QtMsgType type, const QDateTime& when, const QString& message)
{
    return QStringLiteral("%1 %2 %3")
        .arg(when.toString(QStringLiteral("[yyyy.MM.dd hh:mm:ss]")), ODLogLevelTag(type),
             ODEscapeLogControls(ODBoundLogMessage(message)));
}

QString ODDebugLogExportName(uint seed)
{
    static const QLatin1String chars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890");
    QString name = QStringLiteral("OndeloDebugLogs_");
    // The generator is per thread in Qt, so seeding it here disturbs no other user.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    qsrand(seed);
    // Each character is qrand() modulo the 62 in the table, so the seed alone decides the name.
    for (int i = 0; i < 6; ++i)
        name += chars[qrand() % chars.size()];
QT_WARNING_POP
    return name + QStringLiteral(".txt");
}
