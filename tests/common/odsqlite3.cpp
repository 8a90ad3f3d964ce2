#include "odsqlite3.h"

#include <QProcess>

QString odSqlite3(const QString& databasePath, const QString& statements, bool* ok)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), databasePath});
    bool ran = tool.waitForStarted(10000);
    if (ran) {
        tool.write(statements.toUtf8());
        tool.closeWriteChannel();
        ran = tool.waitForFinished(60000);
    }
    const bool succeeded = ran && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (ok)
        *ok = succeeded;
    if (!succeeded)
        return QString::fromUtf8(tool.readAllStandardError()) + (ran ? QString() : tool.errorString());
    return QString::fromUtf8(tool.readAllStandardOutput());
}
