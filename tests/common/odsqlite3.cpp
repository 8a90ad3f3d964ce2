/*
 * Drives two outside tools for database tests. odSqlite3 pipes statements into the sqlite3 shell
 * and returns what it prints. ODSqliteLock runs a Python script that opens a transaction on the
 * file and keeps it open until its standard input closes. The lock owns that child from acquire()
 * to release(), and release() closes the channel and waits for the rollback; output gathered
 * across both calls stays in m_output.
 */
#include "odsqlite3.h"

#include <QProcess>

QString odSqlite3(const QString& databasePath, const QString& statements, bool* ok)
{
    QProcess tool;
    // -bail stops at the first failing statement so the exit code reports it; -batch keeps the
    // shell non-interactive on piped input.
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
    // errorString is appended only when the tool did not start or did not finish in time.
    if (!succeeded)
        return QString::fromUtf8(tool.readAllStandardError()) + (ran ? QString() : tool.errorString());
    return QString::fromUtf8(tool.readAllStandardOutput());
}

namespace {

// Holds the lock until its standard input closes.
const char kLockHolder[] = R"py(
import sqlite3, sys
connection = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=60)
connection.execute("BEGIN " + sys.argv[2])
print("locked", flush=True)
sys.stdin.read()
connection.execute("ROLLBACK")
print("released", flush=True)
)py";

} // namespace

ODSqliteLock::ODSqliteLock(const QString& databasePath, const QString& mode)
    : m_databasePath(databasePath)
    , m_mode(mode)
{
}

ODSqliteLock::~ODSqliteLock()
{
    release();
}

bool ODSqliteLock::acquire()
{
    // A second acquire() while a holder runs returns false and leaves it alone.
    if (m_process)
        return false;
    m_process = new QProcess;
    // Merged channels let the loop below see the "locked" line and any error text on one stream.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(kLockHolder), m_databasePath, m_mode});
    if (!m_process->waitForStarted(30000))
        return false;
    // Also stops when no data arrives for 60 s or the child ends; acquire() then returns false and
    // the child stays owned until release().
    while (!m_output.contains(QLatin1String("locked")) && m_process->waitForReadyRead(60000))
        m_output += QString::fromUtf8(m_process->readAll());
    return m_output.contains(QLatin1String("locked"));
}

bool ODSqliteLock::release()
{
    if (!m_process)
        return false;
    m_process->closeWriteChannel();
    const bool ended = m_process->waitForFinished(60000);
    m_output += QString::fromUtf8(m_process->readAll());
    if (!ended)
        m_process->kill(), m_process->waitForFinished(10000);
    const bool clean = ended && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
    delete m_process;
    m_process = nullptr;
    return clean;
}
