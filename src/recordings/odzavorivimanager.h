#pragma once

#include <QList>
#include <QMutex>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class QTimer;

// The recordings library's model of the table "broadcasts": one record per
// broadcast, each belonging to the user who was signed in when it was made.
// Every operation reads the signed-in user's id when it runs and only ever
// finds, changes or deletes that user's records; uids and user ids are bound
// as values, never written into the statement, so they match exactly
// whatever characters they hold.
//
// One instance lives on the GUI thread and one on the broadcaster thread,
// each with the connection of its own thread; SQLite's locking serialises
// their writes. Neither thread may wait long for the file (one draws the
// window, the other feeds the stream), so a statement waits only briefly for
// a lock (kDatabaseBusyTimeoutMs). A change that cannot be written then (the
// file locked by another program, read-only, on a full disk) is kept: in
// order, for the whole process and in the settings for the next start, and
// written as soon as the database takes writes again, before any change made
// after it. Until then reads answer as if it had been written where they can
// (a finished broadcast is not offered for recovery, a deleted one is
// neither listed nor found).
//
// A file that is no database, or fails SQLite's check at start, is moved
// aside under a dated name before any connection opens it, and a new one is
// made: the recordings stay in their folder, and the kept changes go into the
// new file instead of waiting for one that can never take them.
//
// The model's rows are the result of the last lookup; select() repeats that
// lookup, so the model never shows another user's records.
class ODZavoriviManager : public QSqlTableModel
{
    Q_OBJECT

public:
    explicit ODZavoriviManager(QObject* parent = nullptr);
    ~ODZavoriviManager() override;

    // The signed-in user's record of uid; record is untouched when none.
    bool findBroadcast(const QString& uid, QSqlRecord& record);
    // As findBroadcast; without a record, a new live one is inserted first.
    bool findOrCreateBroadcast(const QString& uid, QSqlRecord& record);
    // The record of a broadcast going live: found or created, then given the
    // broadcast's details. Live state, upload state, creation time and file
    // of an existing record stay as they are.
    bool createBroadcast(QString uid, QString title, QString categoryName, QString host, int port, QString mount,
                         int bitrate, int quality);
    // The signed-in user's record still marked live (left by a crash).
    bool findCurrentLiveBroadcast(QSqlRecord& record);

    // The recording file of the signed-in user's broadcast uid.
    bool broadcastFilename(const QString& uid, QString& filename);
    // The file-name rule: the stored absolute_path, or for records from
    // before that column "<uid>.mp3" directly in the application data folder.
    static void broadcastFilename(const QString& uid, const QSqlRecord& record, QString& filename);
    // True when the record exists and its file holds at least one byte.
    bool broadcastHasRecording(QString uid);

    // The folder of new recordings ("Recordings" in the application data folder).
    static QString recordingLocation();
    // The one rule naming a new recording: "ZavoriviRecording_<uid>.mp3" in
    // recordingLocation(). The disk recorder writes there; the record keeps it.
    static QString newRecordingFilename(const QString& uid);
    // Whether a recorder still writes the recording of that broadcast (its
    // file need not exist yet, or any more): decided by the uid alone.
    static bool isRecordingOpen(const QString& uid);

    // Uids come from the service and end up in file names that are later
    // deleted: anything but a service id (odIsServiceId) is refused by every
    // operation.
    static bool isAcceptableUid(const QString& uid);

    // The signed-in user's finished or uploaded records, newest first, as
    // broadcast maps with "hasLocalFile", and "recordingOpen" (true) while a
    // recorder still writes the file; appended while list holds fewer than
    // 100 maps.
    void getLocalBroadcasts(QList<QVariantMap>& list);
    static void excludeExistingRecordings(const QList<QString>& existing, QList<QVariantMap>& list);

    bool select() override;

    // Changes kept because the database could not take them yet.
    static int pendingChangeCount();

    // Where this start moved a database file that was no database or failed
    // its check (a new one took its place); empty when it did not. Answered
    // once: the user is told once.
    static QString takeSetAsideDatabase();

public slots:
    bool setBroadcastAttribute(QString uid, QString attribute, QVariant value);
    bool markBroadcastAsUploaded(QString uid);
    bool updateBroadcastTitle(QString uid, QString title);
    // Every record of the signed-in user stops being live.
    bool markAllBroadcastsAsFinished();
    // Removes the recording file and the record.
    void deleteBroadcast(QString uid);
    // Lists the recordings the window does not show yet; their durations are
    // read on a worker thread and arrive through recordingDataLoaded, as
    // long as the user they were listed for is still the one signed in.
    void loadRecordings(QList<QString> existingRecordings, QString insertTop);
    // Writes the kept changes in order; true when none is left. Also run
    // every few seconds while some are kept.
    bool writePendingChanges();

signals:
    void recordingDataLoaded(QVariantMap broadcast, bool insertTop);

private:
    enum class WriteResult { Written, NoRecord, Failed };

    void createAndMigrateTable();
    // Once per process, before any connection of ours opens the file.
    static void setAsideDamagedDatabase();
    // A change is a map: "change" ("create", "set", "finish", "delete"), the
    // user_id it was made for, and its own fields.
    bool write(const QVariantMap& change);
    WriteResult apply(const QVariantMap& change);
    // Under s_pendingMutex.
    bool writePendingLocked();
    void setBusyTimeout(int milliseconds);
    static bool storePendingLocked();
    static void loadPendingLocked();
    static bool isSettableColumn(const QString& name);
    // Under s_pendingMutex: the user's record uid waits to be deleted.
    static bool isDeletePendingLocked(const QVariant& userId, const QVariant& uid);
    static QVariantMap newRecordChange(const QString& uid, const QVariant& userId);
    static void refuseUid(const QString& uid);
    void warnNotCreated(const QVariantMap& change) const;
    // Runs a SELECT of whole rows of the table with bound values; the model's
    // rows become its result, read to the end so no statement stays open.
    bool lookUp(const QString& condition, const QVariantList& values);
    bool findBroadcast(const QString& uid, const QVariant& userId, QSqlRecord& record);
    bool execute(const QString& statement, const QVariantList& values, int* rowsAffected = nullptr);
    static QVariant currentUserId();

    QString m_lookUpCondition;
    QVariantList m_lookUpValues;

    QTimer* m_pendingTimer = nullptr;

    static QMutex s_migrationMutex;
    static bool s_migratedTable;
    static bool s_checkedFile;
    static QString s_setAsideDatabase;
    static QMutex s_pendingMutex;
    static QList<QVariantMap> s_pending;
    static bool s_pendingLoaded;
    // The settings still hold changes written since: they must be stored
    // again before anything else, or the next start would replay them.
    static bool s_pendingStoreFailed;
};
