#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

// The one database file of the recordings library, shared by every user of
// the computer, and its table of broadcasts.
extern const char kDatabaseBaseName[];
extern const char kBroadcastsTableName[];

// How long a statement waits for another connection (the other thread's, or
// another program's) to release its lock before it fails with "database is
// locked". Our own statements hold the lock for milliseconds; the threads
// that use the database draw the window and feed the stream, so none of them
// waits longer than this. A write that still meets a lock is kept and made
// later by the recordings manager, not lost.
constexpr int kDatabaseBusyTimeoutMs = 250;

// The calling thread's connection to the recordings database. A Qt SQL
// connection may only be used on the thread that made it, so the connection
// is named after the thread's object name: the GUI thread (no name) and the
// broadcaster thread ("broadcaster_thread") each have their own. Building a
// second one on the same thread replaces the first. The connection is not
// opened here.
class ODDatabaseManager : public QObject
{
    Q_OBJECT

public:
    explicit ODDatabaseManager(QObject* parent = nullptr);
    ~ODDatabaseManager() override;

    // Shares the connection: closing or opening a copy affects them all.
    QSqlDatabase database() const;
    bool open();

    static QString databasePath();

private:
    QSqlDatabase m_database;
};
