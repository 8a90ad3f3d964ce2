#include "app/odapplication.h"

#include "app/odlog.h"
#include "app/ondelosettings.h"
#include "engine/ondelobroadcaster.h"
#include "platform/odappnapmanager.h"
#include "platform/odautoupdater.h"
#include "platform/odcrashreporter.h"
#include "platform/odsoundpreferences.h"
#include "platform/odsystemoutputdevice.h"
#include "recordings/odzavorivimanager.h"
#include "recordings/uploadmanager.h"
#include "playlist/playlist.h"

#include <QAction>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QMutexLocker>
#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QTextStream>

#include <atomic>
#include <cstdio>

namespace {
// The handler runs on every thread that logs; it must not see a half-built
// or destroyed application.
std::atomic<ODApplication*> s_application{nullptr};
} // namespace

void ODLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (ODApplication* application = s_application.load())
        application->handleLogMessage(type, context, message);
}

ODApplication::ODApplication(int& argc, char** argv)
    : ODSingleApplication(argc, argv)
    , m_debugMode(qEnvironmentVariableIsSet("ODDEBUG"))
    , m_echoLogToStdout(qEnvironmentVariableIsSet("ODLOG"))
{
    s_application.store(this);
    qInstallMessageHandler(ODLogMessageHandler);

    connect(this, &ODSingleApplication::messageReceived, this, &ODApplication::handleMessageReceived);

    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    qDebug().noquote().nospace() << "Creating the directory containing the app data : " << dataLocation;
    QDir().mkpath(dataLocation);

    QNetworkProxyFactory::setUseSystemConfiguration(true);

    qDebug().noquote().nospace() << "[ODApplication] debugMode: " << (isDebugMode() ? "true" : "false");
}

ODApplication::~ODApplication()
{
    // Only tests destroy the application; the program keeps it to the end.
    s_application.store(nullptr);
    qInstallMessageHandler(nullptr);
    QMutexLocker locker(&m_logMutex);
    delete m_logFile;
    m_logFile = nullptr;
}

ODApplication* ODApplication::instance()
{
    return static_cast<ODApplication*>(QCoreApplication::instance());
}

void ODApplication::init()
{
    QString logPath = QDir(QDir::tempPath()).filePath(QStringLiteral("ondelo.log"));
    auto* logFile = new QFile(logPath);
    if (!logFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete logFile;
        logFile = nullptr;
    }
    {
        QMutexLocker locker(&m_logMutex);
        m_logFile = logFile;
    }
    ODInitialiseBugSplat(logPath);

    setQuitOnLastWindowClosed(true);

    m_preferencesMenu = new QMenu();
    auto* preferencesAction = new QAction(QStringLiteral("Preferences"), m_preferencesMenu);
    preferencesAction->setMenuRole(QAction::PreferencesRole);
    m_preferencesMenu->addAction(preferencesAction);
    connect(preferencesAction, &QAction::triggered, this, qOverload<bool>(&ODApplication::showPreferences));

    setupCoreObjects();

    const QString feedURL = OndeloSettings().getLoginHost() + QStringLiteral("/updates.xml?version=")
        + QLatin1String(kOndeloVersion);
    m_autoUpdater = std::make_unique<ODMacSparkleAutoUpdater>(feedURL);

    connect(this, &QCoreApplication::aboutToQuit, this, &ODApplication::cleanUp);

    m_appNapManager = new ODAppNapManager(this);
}

void ODApplication::setupCoreObjects()
{
    m_broadcaster = new OndeloBroadcaster();
    m_zavoriviManager = new ODZavoriviManager();
    m_playlist = new Playlist(QStringLiteral("Default playlist"));
    m_uploadManager = new UploadManager();

    // Moved before it starts, so its slots and everything its run() makes
    // belong to the engine thread.
    qDebug() << "[ODApplication] moveToThread";
    m_broadcaster->moveToThread(m_broadcaster);
    m_broadcaster->start(QThread::InheritPriority);

    // Made after the window object's own connection, so the window hears a
    // user change first; direct, so the list is reloaded before
    // setCurrentUserID returns.
    connect(this, &ODApplication::currentUserIdChanged, m_playlist, &Playlist::handleUserIdChanged);
}

void ODApplication::cleanUp()
{
    qDebug() << "Cleaning up ODApplication";

    ODResetSystemDefaultOutputDevice();

    delete m_uploadManager;
    m_uploadManager = nullptr;
    delete m_zavoriviManager;
    m_zavoriviManager = nullptr;
    delete m_playlist;
    m_playlist = nullptr;
    if (m_broadcaster) {
        m_broadcaster->quit();
        m_broadcaster->wait();
        delete m_broadcaster;
        m_broadcaster = nullptr;
    }

    // Closed under the log mutex: worker threads may still be logging, and
    // the append looks at the pointer inside the same lock.
    {
        QMutexLocker locker(&m_logMutex);
        delete m_logFile;
        m_logFile = nullptr;
    }

    qInfo() << "Bye bye";
    std::fflush(stdout);
}

QString ODApplication::currentUserID()
{
    QMutexLocker locker(&m_mutex);
    return m_currentUserID;
}

void ODApplication::setCurrentUserID(QString userID)
{
    {
        QMutexLocker locker(&m_mutex);
        m_currentUserID = userID;
    }
    // Also when unchanged: every sign-in makes the listeners reload.
    emit currentUserIdChanged();
}

bool ODApplication::isLoggedIn()
{
    QMutexLocker locker(&m_mutex);
    return !m_currentUserID.isNull();
}

ODZavoriviManager* ODApplication::zavoriviManager() const
{
    return m_zavoriviManager;
}

bool ODApplication::isDebugMode()
{
    QMutexLocker locker(&m_mutex);
    return m_debugMode;
}

void ODApplication::handleLogMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context)
    const QString line = ODFormatLogLine(type, QDateTime::currentDateTime(), message);
    if (m_echoLogToStdout) {
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }
    appendToLogFile(line);
}

void ODApplication::appendToLogFile(const QString& line)
{
    QMutexLocker locker(&m_logMutex);
    if (!m_logFile)
        return;
    m_logFile->write((line + QStringLiteral("\r\n")).toLocal8Bit());
    m_logFile->flush();
}

QString ODApplication::writeLogFiles()
{
    const uint seed = uint(QTime::currentTime().msec());
    const QString path = QDir(QDir::tempPath()).filePath(ODDebugLogExportName(seed));

    QMutexLocker locker(&m_logMutex);
    if (m_logFile) {
        QFile::remove(path);
        QFile::copy(m_logFile->fileName(), path);
    }
    return path;
}

void ODApplication::handleMessageReceived(QString message)
{
    qDebug().noquote().nospace() << "[ODApplication] messageReceived: " << message;
}

void ODApplication::bringAppToFront(bool checked)
{
    Q_UNUSED(checked)
    emit appMustBecomeVisible();
}

void ODApplication::showPreferences(bool checked)
{
    Q_UNUSED(checked)
    qDebug() << "[ODApplication] showPreferences";
    emit showPreferences();
}

void ODApplication::showMacSoundPreferences(bool triggered)
{
    Q_UNUSED(triggered)
    ODOpenMacSoundPreferencesPane();
}

void ODApplication::showNotification(QString title, QString message, QString notificationType)
{
    showNotificationWithImage(title, message, notificationType, QString());
}

void ODApplication::showNotificationWithImage(QString title, QString message, QString notificationType, QString imageURL)
{
    Q_UNUSED(notificationType)
    Q_UNUSED(imageURL)
    QMutexLocker locker(&m_mutex);
    qDebug().noquote().nospace() << "[Ignoring] showNotification: " << title << ":" << message;
}

void ODApplication::criticalErrorReceived(QString error)
{
    QMessageBox box;
    box.setText(QStringLiteral("A critical error has happened."));
    box.setInformativeText(error);
    box.exec();
    emit quitSignalReceived();
}

void ODApplication::beginProtectedSession()
{
    QMutexLocker locker(&m_mutex);
    if (m_appNapManager)
        m_appNapManager->beginProtectedSession();
}

void ODApplication::endProtectedSession()
{
    QMutexLocker locker(&m_mutex);
    if (m_appNapManager)
        m_appNapManager->endProtectedSession();
}

void ODApplication::checkForUpdates()
{
    if (m_autoUpdater)
        m_autoUpdater->checkForUpdates();
}

void ODApplication::updateBugSplatUserInfo(QString userId, QString email)
{
    Q_UNUSED(userId)
    Q_UNUSED(email)
}

void ODApplication::setAutoSendCrashReports(bool on)
{
    ODSetAutoSendCrashReports(on);
}

bool ODApplication::event(QEvent* event)
{
    if (event->type() == QEvent::Close) {
        // The user interface asks before quitting; a system quit request never quits directly.
        event->ignore();
        emit quitSignalReceived();
        return true;
    }
    return ODSingleApplication::event(event);
}
