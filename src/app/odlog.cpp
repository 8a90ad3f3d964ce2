#include "odlog.h"

#include <QLatin1String>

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
    return message.left(end) + QStringLiteral("\u2026 (%1 characters in all)").arg(message.size());
}

QString ODFormatLogLine(QtMsgType type, const QDateTime& when, const QString& message)
{
    return QStringLiteral("%1 %2 %3")
        .arg(when.toString(QStringLiteral("[yyyy.MM.dd hh:mm:ss]")), ODLogLevelTag(type), ODBoundLogMessage(message));
}

QString ODDebugLogExportName(uint seed)
{
    static const QLatin1String chars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890");
    QString name = QStringLiteral("OndeloDebugLogs_");
    // The generator is per thread in Qt, so seeding it here disturbs no other user.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    qsrand(seed);
    for (int i = 0; i < 6; ++i)
        name += chars[qrand() % chars.size()];
QT_WARNING_POP
    return name + QStringLiteral(".txt");
}
