#include "recordings/odzavorivimanager.h"

#include "app/odapplication.h"
#include "app/odserviceid.h"
#include "recordings/oddatabasemanager.h"
#include "recordings/zavorividatagenerator.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

QMutex ODZavoriviManager::s_migrationMutex;
bool ODZavoriviManager::s_migratedTable = false;

namespace {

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

    QSqlDatabase connection = database();
    if (!connection.open())
        qWarning().noquote().nospace() << "Database open failed (1): error " << connection.lastError().text();

    createAndMigrateTable();

    setTable(QLatin1String(kBroadcastsTableName));
    setEditStrategy(QSqlTableModel::OnRowChange);
}

ODZavoriviManager::~ODZavoriviManager()
{
    clear();
    database().close();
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

bool ODZavoriviManager::findBroadcast(const QString& uid, const QVariant& userId, QSqlRecord& record)
{
    if (!isAcceptableUid(uid)) {
        qWarning().noquote().nospace() << "[ODZavoriviManager] Refusing the broadcast uid \"" << uid
                                       << "\": it is not an id the service hands out";
        return false;
    }
    if (!lookUp(QStringLiteral("uid = ? AND user_id = ?"), {uid, userId}) || rowCount() == 0)
        return false;
    record = this->record(0);
    return true;
}

bool ODZavoriviManager::findOrCreateBroadcast(const QString& uid, QSqlRecord& record)
{
    qDebug().noquote() << "ODZavoriviManager: findOrCreateBroadcast with UID" << uid;

    const QVariant userId = currentUserId();
    if (findBroadcast(uid, userId, record))
        return true;
    if (!isAcceptableUid(uid))
        return false;

    QSqlRecord newRecord;
    const auto addField = [&newRecord](const QString& name, QVariant::Type type, const QVariant& value) {
        QSqlField field(name, type);
        field.setValue(value);
        newRecord.append(field);
    };
    addField(QStringLiteral("uid"), QVariant::String, uid);
    addField(QStringLiteral("user_id"), QVariant::String, userId);
    addField(QStringLiteral("created_at"), QVariant::LongLong, QDateTime::currentMSecsSinceEpoch() / 1000);
    addField(QStringLiteral("absolute_path"), QVariant::String, newRecordingFilename(uid));

    QVariantList values;
    for (int i = 0; i < newRecord.count(); ++i)
        values << newRecord.value(i);
    // The lookup above is still in force: selecting again finds the new row.
    if (execute(QStringLiteral("INSERT INTO %1 (uid, user_id, created_at, absolute_path) VALUES (?, ?, ?, ?)")
                    .arg(QLatin1String(kBroadcastsTableName)),
                values)
        && select() && rowCount() > 0) {
        record = this->record(0);
        return true;
    }
    qWarning().nospace() << "[Warning] experienced SQL error: " << lastError() << " with record " << newRecord;
    return false;
}

bool ODZavoriviManager::createBroadcast(QString uid, QString title, QString categoryName, QString host, int port,
                                        QString mount, int bitrate, int quality)
{
    QSqlRecord record;
    if (!findOrCreateBroadcast(uid, record))
        return false;

    int rows = 0;
    const bool written =
        execute(QStringLiteral("UPDATE %1 SET title = ?, category_name = ?, host = ?, port = ?, mount = ?, "
                               "bitrate = ?, quality = ? WHERE id = ?")
                    .arg(QLatin1String(kBroadcastsTableName)),
                {title, categoryName, host, port, mount, bitrate, quality, record.value(QStringLiteral("id"))}, &rows)
        && rows == 1;
    if (!written) {
        qWarning().noquote().nospace() << "[ODZavoriviManager] createBroadcast could not store the details of "
                                       << uid << ": " << lastError().text();
    }
    return written;
}

bool ODZavoriviManager::setBroadcastAttribute(QString uid, QString attribute, QVariant value)
{
    QSqlRecord record;
    if (!findBroadcast(uid, record))
        return false;

    // The name goes into the statement, so it must be one of the table's
    // columns; the keys that tie a record to its broadcast and its user are
    // never rewritten.
    const bool isColumn = record.indexOf(attribute) >= 0 && record.fieldName(record.indexOf(attribute)) == attribute;
    if (!isColumn || attribute == QLatin1String("id") || attribute == QLatin1String("uid")
        || attribute == QLatin1String("user_id")) {
        qWarning().noquote().nospace() << "[ODZavoriviManager] Refusing to set the attribute \"" << attribute
                                       << "\" of a broadcast";
        return false;
    }

    int rows = 0;
    const QString column = database().driver()->escapeIdentifier(attribute, QSqlDriver::FieldName);
    return execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(QLatin1String(kBroadcastsTableName), column),
                   {value, record.value(QStringLiteral("id"))}, &rows)
        && rows == 1;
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
    execute(QStringLiteral("UPDATE %1 SET is_live = 0 WHERE user_id = ?").arg(QLatin1String(kBroadcastsTableName)),
            {currentUserId()});
    return true;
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
    execute(QStringLiteral("DELETE FROM %1 WHERE user_id = ? AND uid = ?").arg(QLatin1String(kBroadcastsTableName)),
            {userId, uid});
}

bool ODZavoriviManager::findCurrentLiveBroadcast(QSqlRecord& record)
{
    if (!lookUp(QStringLiteral("is_live = 1 AND user_id = ?"), {currentUserId()}) || rowCount() == 0)
        return false;
    record = this->record(0);
    return true;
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

void ODZavoriviManager::getLocalBroadcasts(QList<QVariantMap>& list)
{
    // Newest first; records made within one second keep their insertion order reversed.
    if (!lookUp(QStringLiteral("user_id = ? AND (is_live = 0 OR is_uploaded = 1) "
                               "ORDER BY created_at DESC, id DESC LIMIT 100"),
                {currentUserId()}))
        return;

    for (int row = 0; row < rowCount() && list.size() < 100; ++row) {
        const QSqlRecord record = this->record(row);
        QVariantMap broadcast;
        for (int i = 0; i < record.count(); ++i)
            broadcast.insert(record.fieldName(i), record.value(i));
        const QString uid = record.value(QStringLiteral("uid")).toString();
        QString filename;
        broadcastFilename(uid, record, filename);
        const bool hasLocalFile = !filename.isEmpty() && QFileInfo(filename).isFile();
        broadcast.insert(QStringLiteral("hasLocalFile"), hasLocalFile);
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
    connect(generator, &ZavoriviDataGenerator::recordingDataLoaded, this, &ODZavoriviManager::recordingDataLoaded,
            Qt::QueuedConnection);
    connect(generator, &QThread::finished, generator, &QObject::deleteLater);
    generator->start(QThread::InheritPriority);
}
