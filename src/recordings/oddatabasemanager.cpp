/*
 * Configures the calling thread's SQLite connection to the recordings file under the application's
 * local data folder. The constructor only names the connection, sets its file and sets its busy
 * timeout; open connects, and the destructor closes it.
 */
#include "recordings/oddatabasemanager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

const char kDatabaseBaseName[] = "ondelo.sqlite";
const char kBroadcastsTableName[] = "broadcasts";

ODDatabaseManager::ODDatabaseManager(QObject* parent)
    : QObject(parent)
{
    const QString connectionName = QThread::currentThread()->objectName();
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    const QString path = databasePath();
    qDebug().noquote().nospace() << "Opening SQLITE db at path " << path << ", thread name " << connectionName;
    m_database.setDatabaseName(path);
    m_database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kDatabaseBusyTimeoutMs));
}

ODDatabaseManager::~ODDatabaseManager()
{
    m_database.close();
}

QSqlDatabase ODDatabaseManager::database() const
{
    return m_database;
}

bool ODDatabaseManager::open()
{
    return m_database.open();
}

QString ODDatabaseManager::databasePath()
{
    const QDir dataFolder(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    return QFileInfo(dataFolder.filePath(QLatin1String(kDatabaseBaseName))).absoluteFilePath();
}
