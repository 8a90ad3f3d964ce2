/*
 * Gives each test a private folder tree under a QTemporaryDir root made from a pattern in the
 * system temp path. The constructor creates the home, config, data, runtime and temporary folders
 * in it. The path accessors only compose names under the root. processEnvironment() turns them
 * into variables for a child, and applyToThisProcess() copies the same values into this process.
 */
#include "odtestenvironment.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

namespace {
QString makeFolder(const QString& path, bool privateToUser = false)
{
    QDir().mkpath(path);
    // Only the runtime folder asks for owner-only access, 0700, as the XDG runtime directory rules
    // require.
    if (privateToUser)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}
} // namespace

ODTestEnvironment::ODTestEnvironment(const QString& tempFolderName)
    : m_root(QDir(QDir::tempPath()).filePath(QStringLiteral("odtest-XXXXXX")))
    , m_tempFolderName(tempFolderName)
{
    // If the root could not be made, no folders are made and isValid() stays false; both shown
    // mains then return 2.
    if (!m_root.isValid())
        return;
    makeFolder(home());
    makeFolder(configHome());
    makeFolder(dataHome());
    makeFolder(runtimeDir(), true);
    makeFolder(tempDir());
}

bool ODTestEnvironment::isValid() const { return m_root.isValid(); }
QString ODTestEnvironment::root() const { return m_root.path(); }
QString ODTestEnvironment::home() const { return m_root.filePath(QStringLiteral("home")); }
QString ODTestEnvironment::configHome() const { return m_root.filePath(QStringLiteral("config")); }
QString ODTestEnvironment::dataHome() const { return m_root.filePath(QStringLiteral("data")); }
QString ODTestEnvironment::runtimeDir() const { return m_root.filePath(QStringLiteral("runtime")); }
QString ODTestEnvironment::tempDir() const { return m_root.filePath(m_tempFolderName); }

QString ODTestEnvironment::applicationDataDir() const
{
    // The two parts match the organisation and application names that odExecWithApplication sets.
    return dataHome() + QStringLiteral("/ondelo/Ondelo");
}

QProcessEnvironment ODTestEnvironment::processEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("TMPDIR"), tempDir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // Removed rather than emptied, so a child sees these switches as unset.
    env.remove(QStringLiteral("ODLOG"));
    env.remove(QStringLiteral("ODDEBUG"));
    return env;
}

void ODTestEnvironment::applyToThisProcess() const
{
    const QProcessEnvironment env = processEnvironment();
    // QProcessEnvironment cannot be installed into the running process, so the seven variables are
    // copied one by one; the two switches are then unset.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR",
                             "QT_QPA_PLATFORM", "QT_QUICK_BACKEND"}) {
        qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
    }
    qunsetenv("ODLOG");
    qunsetenv("ODDEBUG");
}

quint16 ODTestEnvironment::freeLoopbackPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port, and the server closes at scope end so the port is
    // returned unbound; 0 means none could be had.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}
