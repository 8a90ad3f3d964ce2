#pragma once

#include <QString>

// Runs the sqlite3 command-line tool on a database file, the judge of what
// the program stores. The statements go in on standard input; the result
// comes back as the tool prints it (columns joined by "|", one row a line).
// ok is false when the tool did not run or reported an error; the error text
// is then the result.
QString odSqlite3(const QString& databasePath, const QString& statements, bool* ok = nullptr);

class QProcess;

// Another program holding the database's lock, as a second process would:
// "IMMEDIATE" keeps other writers out, "EXCLUSIVE" readers as well. Taken by
// acquire(), held until release() or destruction (which commits nothing of
// its own).
class ODSqliteLock
{
public:
    explicit ODSqliteLock(const QString& databasePath, const QString& mode = QStringLiteral("IMMEDIATE"));
    ~ODSqliteLock();
    ODSqliteLock(const ODSqliteLock&) = delete;
    ODSqliteLock& operator=(const ODSqliteLock&) = delete;

    // True once the lock is held.
    bool acquire();
    // True when the holder let go and ended cleanly.
    bool release();
    QString output() const { return m_output; }

private:
    QString m_databasePath;
    QString m_mode;
    QProcess* m_process = nullptr;
    QString m_output;
};
