#include "recordings/odzavorivimanager.h"

#include "app/odapplication.h"
#include "app/odserviceid.h"
#include "recordings/oddatabasemanager.h"
#include "recordings/odopenrecordings.h"
#include "recordings/zavorividatagenerator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>

QMutex ODZavoriviManager::s_migrationMutex;
bool ODZavoriviManager::s_migratedTable = false;
bool ODZavoriviManager::s_checkedFile = false;
QString ODZavoriviManager::s_setAsideDatabase;
QMutex ODZavoriviManager::s_pendingMutex;
QList<QVariantMap> ODZavoriviManager::s_pending;
bool ODZavoriviManager::s_pendingLoaded = false;
bool ODZavoriviManager::s_pendingStoreFailed = false;

namespace {

// Where the changes still to be written wait for the next start, as JSON text.
const char kPendingChangesKey[] = "ONDELO_PENDING_RECORD_CHANGES";
constexpr int kPendingRetryIntervalMs = 2000;
// Far more than a user makes while the database is out of reach; past it a
// change is logged and dropped rather than growing without end.
constexpr int kMaximumPendingChanges = 500;

const QString kChange = QStringLiteral("change");
const QString kCreate = QStringLiteral("create");
const QString kSet = QStringLiteral("set");
const QString kFinish = QStringLiteral("finish");
const QString kDelete = QStringLiteral("delete");

QString describe(const QVariantMap& change)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(change)).toJson(QJsonDocument::Compact));
}

int sqliteCode(const QSqlError& error, bool* isNumber)
{
    return error.nativeErrorCode().toInt(isNumber) & 0xff;
}

// The file itself is no (longer a) database: nothing but a new file helps.
bool isDamaged(const QSqlError& error)
{
    bool isNumber = false;
    const int code = sqliteCode(error, &isNumber);
    return isNumber && (code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */);
}

// Failures that end when the file does: another program's lock, a read-only
// or full disk, a file that cannot be opened or read now, or a damaged file,
// which the next start sets aside. Anything else (a statement the table
// refuses) would fail the same way every time.
bool mayWorkLater(const QSqlError& error)
{
    bool isNumber = false;
    const int code = sqliteCode(error, &isNumber);
    if (!isNumber)
        return true; // no answer of SQLite's: the connection itself failed
    switch (code) {
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
    case 7:  // SQLITE_NOMEM
    case 8:  // SQLITE_READONLY
    case 10: // SQLITE_IOERR
    case 11: // SQLITE_CORRUPT
    case 13: // SQLITE_FULL
    case 14: // SQLITE_CANTOPEN
    case 15: // SQLITE_PROTOCOL
    case 26: // SQLITE_NOTADB
        return true;
    default:
        return false;
    }
}

struct ODColumn
{
    const char* name;
    const char* definition;
};

// The columns after id, in the order they were added over the versions. A
// database of any earlier version gains the ones it lacks, and its rows take
// their defaults; a new column is appended here, never inserted.
const ODColumn kAddedColumns[] = {
    {"host", "VARCHAR(256)"},
    {"port", "INTEGER"},
    {"uid", "VARCHAR(64)"},
    {"mount", "VARCHAR(256)"},
    {"user_id", "VARCHAR(64)"},
    {"title", "VARCHAR(256)"},
    {"category_name", "VARCHAR(64)"},
    {"created_at", "INTEGER"},
    {"is_live", "INTEGER NOT NULL DEFAULT 1"},
    {"is_uploaded", "INTEGER NOT NULL DEFAULT 0"},
    {"bitrate", "INTEGER NOT NULL DEFAULT 96"},
    {"quality", "INTEGER NOT NULL DEFAULT 5"},
    {"absolute_path", "VARCHAR(1024)"},
};

QStringList migrationStatements()
{
    QStringList statements{QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY AUTOINCREMENT);")};
    const int count = int(std::size(kAddedColumns));
    for (int i = 0; i < count; ++i) {
        // The last statement has always gone without its semicolon.
        statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3%4")
                          .arg(QLatin1String(kBroadcastsTableName), QLatin1String(kAddedColumns[i].name),
                               QLatin1String(kAddedColumns[i].definition),
                               i + 1 < count ? QStringLiteral(";") : QString());
    }
    statements[0] = statements[0].arg(QLatin1String(kBroadcastsTableName));
    return statements;
}

QString applicationDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

} // namespace

ODZavoriviManager::ODZavoriviManager(QObject* parent)
    // The temporary only names and configures this thread's connection; the
    // model keeps the handle and the temporary goes at once.
    : QSqlTableModel(parent, ODDatabaseManager().database())
{
    QDir().mkpath(recordingLocation());
    // The GUI thread's manager is made first, before the engine's thread
    // starts: the file can still be moved while no connection has it open.
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        setAsideDamagedDatabase();

    QSqlDatabase connection = database();
    if (!connection.open())
        qWarning().noquote().nospace() << "Database open failed (1): error " << connection.lastError().text();

    createAndMigrateTable();

    setTable(QLatin1String(kBroadcastsTableName));
    setEditStrategy(QSqlTableModel::OnRowChange);

    m_pendingTimer = new QTimer(this);
    m_pendingTimer->setInterval(kPendingRetryIntervalMs);
    connect(m_pendingTimer, &QTimer::timeout, this, &ODZavoriviManager::writePendingChanges);
    // What an earlier run could not write goes in first, before anything of
    // this run and before a broadcast left live is offered again.
    writePendingChanges();
}

ODZavoriviManager::~ODZavoriviManager()
{
    // One last try; what is still kept waits in the settings.
    writePendingChanges();
    clear();
    database().close();
}

void ODZavoriviManager::setAsideDamagedDatabase()
{
    QMutexLocker locker(&s_migrationMutex);
    if (s_checkedFile)
        return;
    s_checkedFile = true;

    const QString path = ODDatabaseManager::databasePath();
    if (!QFileInfo(path).isFile())
        return; // none yet (made below), or something we may not move

    // quick_check reads every page once but skips the index cross-checks:
    // milliseconds for a library of broadcasts. A lock or a read failure says
    // nothing about the file, so only SQLite's own verdict moves it.
    QString problem;
    const QString checkName = QStringLiteral("ondelo_start_check");
    {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), checkName);
        check.setDatabaseName(path);
        check.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kDatabaseBusyTimeoutMs));
        if (check.open()) {
            QSqlQuery query(check);
            if (query.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
                if (query.next() && query.value(0).toString() != QLatin1String("ok"))
                    problem = query.value(0).toString();
            } else if (isDamaged(query.lastError())) {
                problem = query.lastError().text();
            }
            query.finish();
            check.close();
        }
    }
    QSqlDatabase::removeDatabase(checkName);
    if (problem.isEmpty())
        return;

    const QFileInfo file(path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString target;
    for (int n = 1; target.isEmpty() || QFileInfo::exists(target); ++n) {
        target = file.dir().filePath(QStringLiteral("%1-damaged-%2%3.%4")
                                         .arg(file.completeBaseName(), stamp,
                                              n > 1 ? QStringLiteral("-%1").arg(n) : QString(), file.suffix()));
    }
    if (!QFile::rename(path, target)) {
        qWarning().noquote().nospace() << "[ODZavoriviManager] The recordings database " << path << " is damaged ("
                                       << problem << ") and could not be moved aside";
        return;
    }
    // A journal left beside it belongs to the old file: the new one must not
    // take it for its own.
    for (const QString& companion : {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + companion))
            QFile::rename(path + companion, target + companion);
    }
    s_setAsideDatabase = target;
    qWarning().noquote().nospace() << "[ODZavoriviManager] The recordings database " << path << " is damaged ("
                                   << problem << "): it is kept as " << target << " and a new one is made";
}

QString ODZavoriviManager::takeSetAsideDatabase()
{
    QMutexLocker locker(&s_migrationMutex);
    QString path;
    path.swap(s_setAsideDatabase);
    return path;
}

void ODZavoriviManager::createAndMigrateTable()
{
    QMutexLocker locker(&s_migrationMutex);
    if (s_migratedTable)
        return;

    QSqlDatabase connection = database();
    if (!connection.isOpen() && !connection.open())
        qWarning().noquote().nospace() << "Database open failed (2): error " << connection.lastError().text();

    // A statement fails when its table or column exists already, which is
    // the normal case on every start after the first.
    QSqlQuery query(connection);
    for (const QString& statement : migrationStatements()) {
        qDebug().noquote() << statement;
        query.exec(statement);
    }

    // Only a file that is not a usable database gets here without every
    // column; say so once, since every later operation will fail.
    const QSqlRecord columns = connection.record(QLatin1String(kBroadcastsTableName));
    QStringList missing;
    if (!columns.contains(QStringLiteral("id")))
        missing << QStringLiteral("id");
    for (const ODColumn& column : kAddedColumns) {
        if (!columns.contains(QLatin1String(column.name)))
            missing << QLatin1String(column.name);
    }
    if (!missing.isEmpty()) {
        qWarning().noquote().nospace() << "[ODZavoriviManager] The table " << kBroadcastsTableName
                                       << " lacks the columns " << missing.join(QStringLiteral(", "))
                                       << " after migration: " << query.lastError().text();
    }

    s_migratedTable = true;
}

QVariant ODZavoriviManager::currentUserId()
{
    // Signed out, the id is a null string; bound as it is, it would become
    // NULL and match nothing, not even the records made while signed out.
    const QString id = ODApplication::instance()->currentUserID();
    return QVariant(id.isNull() ? QStringLiteral("") : id);
}

bool ODZavoriviManager::isAcceptableUid(const QString& uid)
{
    return odIsServiceId(uid);
}

bool ODZavoriviManager::isSettableColumn(const QString& name)
{
    // The keys that tie a record to its broadcast and its user are never rewritten.
    if (name == QLatin1String("uid") || name == QLatin1String("user_id"))
        return false;
    return std::any_of(std::begin(kAddedColumns), std::end(kAddedColumns),
                       [&name](const ODColumn& column) { return name == QLatin1String(column.name); });
}

int ODZavoriviManager::pendingChangeCount()
{
    QMutexLocker locker(&s_pendingMutex);
    loadPendingLocked();
    return s_pending.size();
}

void ODZavoriviManager::loadPendingLocked()
{
    if (s_pendingLoaded)
        return;
    s_pendingLoaded = true;
    const QString text = QSettings().value(QLatin1String(kPendingChangesKey)).toString();
    if (text.isEmpty())
        return;
    for (const QJsonValue& value : QJsonDocument::fromJson(text.toUtf8()).array()) {
        if (value.isObject())
            s_pending.append(value.toObject().toVariantMap());
    }
    if (!s_pending.isEmpty())
        qInfo().noquote().nospace() << "[ODZavoriviManager] " << s_pending.size()
                                << " change(s) an earlier run could not write to the recordings database are kept";
}

bool ODZavoriviManager::storePendingLocked()
{
    QSettings settings;
    if (s_pending.isEmpty()) {
        // A failed write can leave the settings' cache blind to the stored
        // list (it could not read the file either); removing a key it does
        // not see writes nothing, so the list is first written empty.
        if (s_pendingStoreFailed) {
            settings.setValue(QLatin1String(kPendingChangesKey), QStringLiteral("[]"));
            settings.sync();
            if (settings.status() != QSettings::NoError)
                return false;
        }
        settings.remove(QLatin1String(kPendingChangesKey));
    } else {
        QJsonArray changes;
        for (const QVariantMap& change : qAsConst(s_pending))
            changes.append(QJsonObject::fromVariantMap(change));
        settings.setValue(QLatin1String(kPendingChangesKey),
                          QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact)));
    }
    settings.sync();
    s_pendingStoreFailed = settings.status() != QSettings::NoError;
    if (s_pendingStoreFailed)
        qWarning() << "[ODZavoriviManager] The changes still to be written could not be kept for the next start";
    return !s_pendingStoreFailed;
}

bool ODZavoriviManager::writePendingChanges()
{
    QMutexLocker locker(&s_pendingMutex);
    loadPendingLocked();
    bool done = s_pending.isEmpty() && !s_pendingStoreFailed;
    if (!done) {
        // A retry runs every few seconds for as long as another program
        // holds the file: it must not stall this thread each time, so it
        // does not wait for the lock at all.
        setBusyTimeout(0);
        done = writePendingLocked() && !s_pendingStoreFailed;
        setBusyTimeout(kDatabaseBusyTimeoutMs);
    }
    if (done)
        m_pendingTimer->stop();
    else if (!m_pendingTimer->isActive())
        m_pendingTimer->start();
    return done;
}

void ODZavoriviManager::setBusyTimeout(int milliseconds)
{
    QSqlQuery query(database());
    query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(milliseconds));
}

bool ODZavoriviManager::writePendingLocked()
{
    loadPendingLocked();
    // The settings may still list changes the database took: the list is
    // stored again before the database takes anything more, so that what a
    // next start replays does not undo what came after (a record deleted
    // since, a broadcast gone live since). Should the settings still refuse,
    // the database is written all the same: a change lost is worse.
    if (s_pendingStoreFailed)
        storePendingLocked();
    int written = 0;
    while (!s_pending.isEmpty()) {
        const QVariantMap change = s_pending.first();
        const WriteResult result = apply(change);
        if (result == WriteResult::Failed && mayWorkLater(lastError()))
            break;
        if (result == WriteResult::Failed) {
            qWarning().noquote().nospace() << "[ODZavoriviManager] A kept change cannot be written ("
                                           << lastError().text() << ") and is dropped: " << describe(change);
        } else if (result == WriteResult::NoRecord) {
            qWarning().noquote().nospace() << "[ODZavoriviManager] A kept change found no record: " << describe(change);
        }
        s_pending.removeFirst();
        ++written;
    }
    if (written > 0) {
        storePendingLocked();
        qInfo().noquote().nospace() << "[ODZavoriviManager] Wrote " << written
                                    << " kept change(s) to the recordings database, " << s_pending.size() << " left";
    }
    return s_pending.isEmpty();
}

bool ODZavoriviManager::write(const QVariantMap& change)
{
    QMutexLocker locker(&s_pendingMutex);
    // Nothing may overtake a kept change: a broadcast finished while the
    // database was locked must not finish one created after it.
    if (writePendingLocked()) {
        if (s_pendingStoreFailed)
            m_pendingTimer->start(); // to store the list again soon, even if nothing else is written
        const WriteResult result = apply(change);
        if (result != WriteResult::Failed)
            return result == WriteResult::Written;
        if (!mayWorkLater(lastError())) {
            qWarning().noquote().nospace() << "[ODZavoriviManager] Could not write to the recordings database ("
                                           << lastError().text() << "): " << describe(change);
            return false;
        }
    }
    if (s_pending.size() >= kMaximumPendingChanges) {
        qWarning().noquote().nospace() << "[ODZavoriviManager] Too many changes wait for the recordings database; "
                                          "this one is lost: "
                                       << describe(change);
        return false;
    }
    s_pending.append(change);
    storePendingLocked();
    qWarning().noquote().nospace() << "[ODZavoriviManager] Could not write to the recordings database ("
                                   << lastError().text()
                                   << "): the change is kept and written once the database takes writes again: "
                                   << describe(change);
    m_pendingTimer->start();
    return false;
}

ODZavoriviManager::WriteResult ODZavoriviManager::apply(const QVariantMap& change)
{
    QSqlDatabase connection = database();
    if (!connection.isOpen() && !connection.open()) {
        setLastError(connection.lastError());
        return WriteResult::Failed;
    }
    const QString kind = change.value(kChange).toString();
    const QVariant userId = change.value(QStringLiteral("user_id"));
    const QString uid = change.value(QStringLiteral("uid")).toString();
    // Kept changes come back from the settings: they pass the same checks.
    if (kind != kFinish && !isAcceptableUid(uid))
        return WriteResult::NoRecord;
    const QString table = QLatin1String(kBroadcastsTableName);
    if (!connection.transaction()) {
        setLastError(connection.lastError());
        return WriteResult::Failed;
    }

    bool ok = true;
    int rows = 1;
    if (kind == kFinish) {
        // Finishing nothing is no failure.
        ok = execute(QStringLiteral("UPDATE %1 SET is_live = 0 WHERE user_id = ?").arg(table), {userId});
    } else if (kind == kCreate) {
        // Found or created, then given the details: a broadcast started again
        // under its uid keeps its record, creation time and file.
        ok = execute(QStringLiteral("INSERT INTO %1 (uid, user_id, created_at, absolute_path) SELECT ?, ?, ?, ? "
                                    "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE uid = ? AND user_id = ?)")
                         .arg(table),
                     {uid, userId, change.value(QStringLiteral("created_at")), change.value(QStringLiteral("absolute_path")),
                      uid, userId});
        if (ok && change.contains(QStringLiteral("title"))) {
            ok = execute(QStringLiteral("UPDATE %1 SET title = ?, category_name = ?, host = ?, port = ?, mount = ?, "
                                        "bitrate = ?, quality = ? "
                                        "WHERE id = (SELECT min(id) FROM %1 WHERE uid = ? AND user_id = ?)")
                             .arg(table),
                         {change.value(QStringLiteral("title")), change.value(QStringLiteral("category_name")),
                          change.value(QStringLiteral("host")), change.value(QStringLiteral("port")),
                          change.value(QStringLiteral("mount")), change.value(QStringLiteral("bitrate")),
                          change.value(QStringLiteral("quality")), uid, userId},
                         &rows);
        }
    } else if (kind == kSet && isSettableColumn(change.value(QStringLiteral("column")).toString())) {
        const QString column = connection.driver()->escapeIdentifier(change.value(QStringLiteral("column")).toString(),
                                                                     QSqlDriver::FieldName);
        ok = execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE user_id = ? AND uid = ?").arg(table, column),
                     {change.value(QStringLiteral("value")), userId, uid}, &rows);
    } else if (kind == kDelete) {
        ok = execute(QStringLiteral("DELETE FROM %1 WHERE user_id = ? AND uid = ?").arg(table), {userId, uid}, &rows);
    } else {
        rows = 0;
    }

    if (ok && connection.commit())
        return rows > 0 ? WriteResult::Written : WriteResult::NoRecord;
    if (ok)
        setLastError(connection.lastError());
    connection.rollback();
    return WriteResult::Failed;
}

bool ODZavoriviManager::execute(const QString& statement, const QVariantList& values, int* rowsAffected)
{
    QSqlQuery query(database());
    bool ok = query.prepare(statement);
    for (const QVariant& value : values)
        query.addBindValue(value);
    ok = ok && query.exec();
    if (!ok)
        setLastError(query.lastError());
    if (rowsAffected)
        *rowsAffected = ok ? query.numRowsAffected() : 0;
    return ok;
}

bool ODZavoriviManager::lookUp(const QString& condition, const QVariantList& values)
{
    m_lookUpCondition = condition;
    m_lookUpValues = values;
    return select();
}

bool ODZavoriviManager::select()
{
    if (m_lookUpCondition.isEmpty()) {
        clear();
        return false;
    }
    QSqlQuery query(database());
    bool ok = query.prepare(QStringLiteral("SELECT * FROM %1 WHERE %2")
                                .arg(QLatin1String(kBroadcastsTableName), m_lookUpCondition));
    for (const QVariant& value : qAsConst(m_lookUpValues))
        query.addBindValue(value);
    ok = ok && query.exec();
    setQuery(query);
    if (!ok) {
        setLastError(query.lastError());
        return false;
    }
    // Read to the end: an unfinished statement keeps a read lock on the file
    // and would hold back the other thread's writes.
    while (canFetchMore())
        fetchMore();
    return !lastError().isValid();
}

bool ODZavoriviManager::findBroadcast(const QString& uid, QSqlRecord& record)
{
    return findBroadcast(uid, currentUserId(), record);
}

void ODZavoriviManager::refuseUid(const QString& uid)
{
    qWarning().noquote().nospace() << "[ODZavoriviManager] Refusing the broadcast uid \"" << uid
                                   << "\": it is not an id the service hands out";
}

bool ODZavoriviManager::findBroadcast(const QString& uid, const QVariant& userId, QSqlRecord& record)
{
    if (!isAcceptableUid(uid)) {
        refuseUid(uid);
        return false;
    }
    {
        QMutexLocker locker(&s_pendingMutex);
        if (isDeletePendingLocked(userId, uid))
            return false;
    }
    if (!lookUp(QStringLiteral("uid = ? AND user_id = ?"), {uid, userId}) || rowCount() == 0)
        return false;
    record = this->record(0);
    return true;
}

bool ODZavoriviManager::isDeletePendingLocked(const QVariant& userId, const QVariant& uid)
{
    loadPendingLocked();
    return std::any_of(s_pending.cbegin(), s_pending.cend(), [&](const QVariantMap& change) {
        return change.value(kChange).toString() == kDelete && change.value(QStringLiteral("user_id")) == userId
            && change.value(QStringLiteral("uid")).toString() == uid.toString();
    });
}

bool ODZavoriviManager::findOrCreateBroadcast(const QString& uid, QSqlRecord& record)
{
    qDebug().noquote() << "ODZavoriviManager: findOrCreateBroadcast with UID" << uid;

    const QVariant userId = currentUserId();
    if (findBroadcast(uid, userId, record))
        return true;
    if (!isAcceptableUid(uid))
        return false;
    const QVariantMap change = newRecordChange(uid, userId);
    if (write(change) && findBroadcast(uid, userId, record))
        return true;
    warnNotCreated(change);
    return false;
}

void ODZavoriviManager::warnNotCreated(const QVariantMap& change) const
{
    qWarning().nospace() << "[Warning] experienced SQL error: " << lastError() << " with record " << change;
}

QVariantMap ODZavoriviManager::newRecordChange(const QString& uid, const QVariant& userId)
{
    // The other columns take their defaults: live, not uploaded.
    return {{kChange, kCreate},
            {QStringLiteral("uid"), uid},
            {QStringLiteral("user_id"), userId},
            {QStringLiteral("created_at"), QDateTime::currentMSecsSinceEpoch() / 1000},
            {QStringLiteral("absolute_path"), newRecordingFilename(uid)}};
}

bool ODZavoriviManager::createBroadcast(QString uid, QString title, QString categoryName, QString host, int port,
                                        QString mount, int bitrate, int quality)
{
    qDebug().noquote() << "ODZavoriviManager: findOrCreateBroadcast with UID" << uid;
    if (!isAcceptableUid(uid)) {
        refuseUid(uid);
        return false;
    }
    QVariantMap change = newRecordChange(uid, currentUserId());
    change.insert(QStringLiteral("title"), title);
    change.insert(QStringLiteral("category_name"), categoryName);
    change.insert(QStringLiteral("host"), host);
    change.insert(QStringLiteral("port"), port);
    change.insert(QStringLiteral("mount"), mount);
    change.insert(QStringLiteral("bitrate"), bitrate);
    change.insert(QStringLiteral("quality"), quality);
    if (write(change))
        return true;
    warnNotCreated(change);
    return false;
}

bool ODZavoriviManager::setBroadcastAttribute(QString uid, QString attribute, QVariant value)
{
    if (!isAcceptableUid(uid)) {
        refuseUid(uid);
        return false;
    }
    // The name goes into the statement, so it must be one of the table's columns.
    if (!isSettableColumn(attribute)) {
        qWarning().noquote().nospace() << "[ODZavoriviManager] Refusing to set the attribute \"" << attribute
                                       << "\" of a broadcast";
        return false;
    }
    return write({{kChange, kSet},
                  {QStringLiteral("user_id"), currentUserId()},
                  {QStringLiteral("uid"), uid},
                  {QStringLiteral("column"), attribute},
                  {QStringLiteral("value"), value}});
}

bool ODZavoriviManager::markBroadcastAsUploaded(QString uid)
{
    return setBroadcastAttribute(uid, QStringLiteral("is_uploaded"), 1);
}

bool ODZavoriviManager::updateBroadcastTitle(QString uid, QString title)
{
    return setBroadcastAttribute(uid, QStringLiteral("title"), title);
}

bool ODZavoriviManager::markAllBroadcastsAsFinished()
{
    return write({{kChange, kFinish}, {QStringLiteral("user_id"), currentUserId()}});
}

void ODZavoriviManager::deleteBroadcast(QString uid)
{
    const QVariant userId = currentUserId();
    QSqlRecord record;
    if (!findBroadcast(uid, userId, record))
        return;
    QString filename;
    broadcastFilename(uid, record, filename);
    if (!filename.isEmpty())
        QFile::remove(filename);
    write({{kChange, kDelete}, {QStringLiteral("user_id"), userId}, {QStringLiteral("uid"), uid}});
}

bool ODZavoriviManager::findCurrentLiveBroadcast(QSqlRecord& record)
{
    writePendingChanges();
    const QVariant userId = currentUserId();
    {
        // A broadcast whose end is still to be written was stopped: it is
        // not one to offer again. Any record in the file was made before
        // that change, since nothing overtakes a kept change.
        QMutexLocker locker(&s_pendingMutex);
        for (const QVariantMap& change : qAsConst(s_pending)) {
            if (change.value(kChange).toString() == kFinish && change.value(QStringLiteral("user_id")) == userId)
                return false;
        }
    }
    if (!lookUp(QStringLiteral("is_live = 1 AND user_id = ?"), {userId}))
        return false;
    QMutexLocker locker(&s_pendingMutex);
    for (int row = 0; row < rowCount(); ++row) {
        if (!isDeletePendingLocked(userId, this->record(row).value(QStringLiteral("uid")))) {
            record = this->record(row);
            return true;
        }
    }
    return false;
}

bool ODZavoriviManager::broadcastFilename(const QString& uid, QString& filename)
{
    QSqlRecord record;
    if (!findBroadcast(uid, record))
        return false;
    broadcastFilename(uid, record, filename);
    return true;
}

void ODZavoriviManager::broadcastFilename(const QString& uid, const QSqlRecord& record, QString& filename)
{
    const QVariant stored = record.value(QStringLiteral("absolute_path"));
    if (!stored.isNull() && !stored.toString().isEmpty()) {
        filename = stored.toString();
        return;
    }
    if (!isAcceptableUid(uid)) {
        filename.clear();
        return;
    }
    const QString path =
        QFileInfo(QDir(applicationDataLocation()).filePath(QStringLiteral("%1.mp3").arg(uid))).absoluteFilePath();
    qDebug().noquote().nospace() << "[broadcastFilename] Found no absolute_path for broadcast " << uid
                                 << " so returning old-style default location: " << path;
    filename = path;
}

bool ODZavoriviManager::broadcastHasRecording(QString uid)
{
    qDebug().noquote().nospace() << "[ODZavoriviManager] broadcastHasRecording: " << uid;
    QString filename;
    if (!broadcastFilename(uid, filename))
        return false;
    const QFileInfo file(filename);
    return file.isFile() && file.size() >= 1;
}

QString ODZavoriviManager::recordingLocation()
{
    return applicationDataLocation() + QStringLiteral("/Recordings");
}

QString ODZavoriviManager::newRecordingFilename(const QString& uid)
{
    return QFileInfo(QDir(recordingLocation()).filePath(QStringLiteral("ZavoriviRecording_%1.mp3").arg(uid)))
        .absoluteFilePath();
}

bool ODZavoriviManager::isRecordingOpen(const QString& uid)
{
    return isAcceptableUid(uid) && ODOpenRecordings::contains(newRecordingFilename(uid));
}

void ODZavoriviManager::getLocalBroadcasts(QList<QVariantMap>& list)
{
    writePendingChanges();
    // Newest first; records made within one second keep their insertion order reversed.
    if (!lookUp(QStringLiteral("user_id = ? AND (is_live = 0 OR is_uploaded = 1) "
                               "ORDER BY created_at DESC, id DESC LIMIT 100"),
                {currentUserId()}))
        return;

    const QVariant userId = currentUserId();
    for (int row = 0; row < rowCount() && list.size() < 100; ++row) {
        const QSqlRecord record = this->record(row);
        {
            // Held for the look-up alone: the file checks below must not keep
            // the engine's record writes waiting.
            QMutexLocker locker(&s_pendingMutex);
            if (isDeletePendingLocked(userId, record.value(QStringLiteral("uid"))))
                continue;
        }
        QVariantMap broadcast;
        for (int i = 0; i < record.count(); ++i)
            broadcast.insert(record.fieldName(i), record.value(i));
        const QString uid = record.value(QStringLiteral("uid")).toString();
        QString filename;
        broadcastFilename(uid, record, filename);
        const bool hasLocalFile = !filename.isEmpty() && QFileInfo(filename).isFile();
        broadcast.insert(QStringLiteral("hasLocalFile"), hasLocalFile);
        // Finished on air, but its recorder still writes the file: marked
        // only then, so a complete recording's map keeps its usual fields.
        // By uid, as the window asks later, whether the file exists or not.
        if (isRecordingOpen(uid))
            broadcast.insert(QStringLiteral("recordingOpen"), true);
        if (hasLocalFile)
            broadcast.insert(QStringLiteral("absolute_path"), filename);
        list.append(broadcast);
    }
}

void ODZavoriviManager::excludeExistingRecordings(const QList<QString>& existing, QList<QVariantMap>& list)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&existing](const QVariantMap& broadcast) {
                                  return existing.contains(broadcast.value(QStringLiteral("uid")).toString());
                              }),
               list.end());
}

void ODZavoriviManager::loadRecordings(QList<QString> existingRecordings, QString insertTop)
{
    QList<QVariantMap> list;
    getLocalBroadcasts(list);
    qDebug().noquote() << "ODZavoriviManager::loadRecordings() : Found " + QString::number(list.size()) + " broadcasts in db";
    excludeExistingRecordings(existingRecordings, list);

    // Reading durations scans whole files: a worker does it, and nobody keeps
    // the worker once it has handed back its last map.
    auto* generator = new ZavoriviDataGenerator(list);
    generator->setInsertTop(insertTop);
    // Reading a file can take long (a slow or hanging disk): by the time its
    // map arrives another user may have signed in, whose window must never
    // list this user's recordings.
    const QVariant userId = currentUserId();
    connect(
        generator, &ZavoriviDataGenerator::recordingDataLoaded, this,
        [this, userId](const QVariantMap& broadcast, bool insertTop) {
            if (currentUserId() == userId)
                emit recordingDataLoaded(broadcast, insertTop);
        },
        Qt::QueuedConnection);
    connect(generator, &QThread::finished, generator, &QObject::deleteLater);
    generator->start(QThread::InheritPriority);
}
