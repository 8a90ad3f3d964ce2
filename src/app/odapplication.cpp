#include "app/odapplication.h"

#include "app/odlog.h"
#include "app/odprivatefile.h"
#include "app/odtrust.h"
#include "bridge/windowqml.h"
#include "app/odqtnotifier.h"
#include "app/odreachabilitymonitor.h"
#include "app/odsysmonitor.h"
#include "app/ondelosettings.h"
#include "engine/ondelobroadcaster.h"
#include "platform/odappnapmanager.h"
#include "platform/odautoupdater.h"
#include "platform/odcrashreporter.h"
#include "platform/oddock.h"
#include "platform/odsoundpreferences.h"
#include "platform/odsystemoutputdevice.h"
#include "recordings/odzavorivimanager.h"
#include "recordings/uploadmanager.h"
#include "playlist/playlist.h"
#include "playlist/playlistaudiogenerator.h"
#include "playlist/playlistaudioinput.h"

#include <QAction>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMutexLocker>
#include <QNetworkProxyFactory>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt makes the settings' lock in three steps: it creates the file, takes a
// flock on it, then writes its process id. A process killed between the
// first and the last leaves an empty lock that Qt cannot tell from a live
// one: every settings write of the next start then waits on the window's
// thread until the lock is 30 s old. An empty lock is also what a live
// writer holds during those steps, so only one that no process holds by
// flock or fcntl, and that has had time to be locked since it was created,
// is nobody's.
constexpr qint64 kSettingsLockSettleMs = 1000;

qint64 msSinceChange(const struct stat& status)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec - status.st_ctim.tv_sec) * 1000 + (now.tv_nsec - status.st_ctim.tv_nsec) / 1000000;
}

// Qt's settings lock is always a plain file, so anything else under its name
// is no process's lock; yet Qt waits on it for ever on the window's thread at
// the first settings write (on a pipe its open alone never returns). Only the
// name goes: a link's target stays, and a folder only when it is empty.
// A link to a plain file is left to Qt, which treats it as the file.
void removeSettingsLockThatIsNoFile(const QByteArray& nativePath, const QString& lockPath, mode_t mode)
{
    struct stat target {};
    if (S_ISLNK(mode) && ::stat(nativePath.constData(), &target) == 0 && S_ISREG(target.st_mode))
        return;
    const int removed = S_ISDIR(mode) ? ::rmdir(nativePath.constData()) : ::unlink(nativePath.constData());
    if (removed == 0)
        qWarning().noquote() << "[ODApplication] removed a settings lock that was no file:" << lockPath;
    else
        qWarning().noquote() << "[ODApplication] cannot remove the settings lock that is no file" << lockPath;
}

// Whether a lock on the file `seen` describes is listed in /proc/locks,
// which needs no access to the file: every flock, fcntl and open-file lock, by
// inode. Only the inode number is compared, as the device a lock is listed
// under need not be the one stat gives (stacked and subvolume file systems):
// a lock of another file system's same inode keeps the file, as it would
// have stayed anyway. Unreadable, it counts as held.
bool listedAsLocked(const struct stat& seen)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return true;
    const QByteArray inode = ':' + QByteArray::number(qulonglong(seen.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; one waiting for
        // a lock ("1: -> POSIX ...") holds nothing itself.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->")
            continue;
        const QByteArray& file = fields.at(5);
        if (file.count(':') == 2 && file.endsWith(inode))
            return true;
    }
    return false;
}

// Whether a process holds the open lock `fd` by flock or fcntl; if none
// does, this process holds it from here on, so that no writer takes it for
// stale and makes it anew meanwhile. A lock this user cannot write is open
// for reading only, which is enough here: a read lock of ours keeps the
// fcntl writers out, and any lock of another still shows in F_GETLK. One
// the user can write is opened for writing and locked as Qt locks it, which
// a network file system's flock needs.
bool heldByAnotherProcess(int fd, bool writable)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return true;
    struct flock whole {};
    whole.l_type = writable ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &whole) != 0)
        return true;
    whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_GETLK, &whole) != 0 || whole.l_type != F_UNLCK;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void removeAbandonedLock(const QString& lockPath)
{
    const QByteArray nativePath = QFile::encodeName(lockPath);
    struct stat seen {};
    if (::lstat(nativePath.constData(), &seen) != 0)
        return;
    const bool writable = ::faccessat(AT_FDCWD, nativePath.constData(), W_OK, AT_EACCESS) == 0;
    // Qt takes a link to a plain file for that file, and waits on it for
    // ever as well when it cannot write it: such a link is judged by the
    // file it leads to, and only the link goes.
    struct stat link {};
    if (S_ISLNK(seen.st_mode) && !writable) {
        struct stat target {};
        if (::stat(nativePath.constData(), &target) == 0 && S_ISREG(target.st_mode)) {
            link = seen;
            seen = target;
        }
    }
    const bool throughLink = S_ISLNK(link.st_mode);
    if (!S_ISREG(seen.st_mode)) {
        removeSettingsLockThatIsNoFile(nativePath, lockPath, seen.st_mode);
        return;
    }
    // A lock that names its process is Qt's to judge, by that process and
    // its age, as long as Qt can remove it: Qt opens it for writing first.
    // One this user cannot write (a run under another user's name left it,
    // or it was made read-only) Qt would wait on for ever.
    if (seen.st_size != 0 && writable)
        return;
    if (seen.st_size == 0) {
        // A writer that has just created it takes its lock at once: give it
        // that moment, counted from the change, or in full for a time in the
        // future. One that has written its process id holds its lock already.
        const qint64 age = msSinceChange(seen);
        if (age < kSettingsLockSettleMs)
            QThread::msleep(static_cast<unsigned long>(kSettingsLockSettleMs - qMax<qint64>(age, 0)));
    }

    const char* what = seen.st_size == 0 ? "empty settings lock" : "settings lock";
    // The folder is the user's, so the name can go whoever owns the file;
    // only whether a process holds it counts, and reading is enough to tell.
    const int fd = ::open(nativePath.constData(), (writable ? O_RDWR : O_RDONLY) | (throughLink ? 0 : O_NOFOLLOW)
                              | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno != EACCES) {
        if (errno != ENOENT)
            qWarning().noquote() << "[ODApplication] cannot remove the" << what << lockPath;
        return;
    }
    const auto closeLock = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    struct stat opened = seen;
    // Only the file first seen: one made since may be in a writer's first step.
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !sameFile(opened, seen) || opened.st_size != seen.st_size))
        return;
    // A file this user cannot even read is judged by the kernel's list alone.
    if (fd >= 0 ? heldByAnotherProcess(fd, writable) : listedAsLocked(seen)) {
        qWarning().noquote() << "[ODApplication] the" << what << "is held by a running process, left in place:"
                             << lockPath;
        return;
    }
    // Still as it was, and still what the name gives.
    struct stat named {};
    struct stat reached {};
    if ((fd >= 0 && ::fstat(fd, &opened) != 0) || opened.st_size != seen.st_size
        || ::lstat(nativePath.constData(), &named) != 0 || !sameFile(named, throughLink ? link : opened)
        || ::stat(nativePath.constData(), &reached) != 0 || !sameFile(reached, opened)
        || reached.st_size != seen.st_size)
        return;
    if (::unlink(nativePath.constData()) == 0)
        qWarning().noquote() << "[ODApplication] removed the" << what << "a stopped run left:" << lockPath;
    else
        qWarning().noquote() << "[ODApplication] cannot remove the" << what << lockPath;
}

void removeAbandonedSettingsLock()
{
    const QString lockPath = QSettings().fileName() + QStringLiteral(".lock");
    removeAbandonedLock(lockPath);
    // Qt removes a stale lock only while it holds a second one beside it,
    // made the same way. A run that ended meanwhile leaves that one, and
    // while Qt cannot take it no stale lock is removed: judged alike.
    removeAbandonedLock(lockPath + QStringLiteral(".rmlock"));
}

constexpr qint64 kLogCopyChunkBytes = 64 * 1024;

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
    // Made the user's alone: the cookie file lives here.
    odMakePrivatePath(dataLocation);

    QNetworkProxyFactory::setUseSystemConfiguration(true);

    qDebug().noquote().nospace() << "[ODApplication] debugMode: " << (isDebugMode() ? "true" : "false");
}

ODApplication::~ODApplication()
{
    // Only tests destroy the application; the program keeps it to the end.
    delete m_notifier;
    delete m_trayIcon;
    delete m_trayMenu;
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
    // The interface's bundle lives in this static library; registered before
    // anything reads a QML document, picture or sound from it.
    Q_INIT_RESOURCE(qmlFiles);

    // The temporary folder may be shared with every local user, and the log
    // holds access tokens: a name someone else has taken gets no line at all.
    // Open for reading too, so that the export copies from this very file.
    QString logPath = QDir(QDir::tempPath()).filePath(QStringLiteral("ondelo.log"));
    QString logError;
    std::unique_ptr<QFile> logFile = odOpenPrivateFile(logPath, QIODevice::ReadWrite, &logError);
    if (!logFile) {
        const QByteArray note = "ondelo: not logging to " + QFile::encodeName(logPath) + ": " + logError.toLocal8Bit() + '\n';
        std::fwrite(note.constData(), 1, size_t(note.size()), stderr);
    }
    // The reporter attaches only the file this run writes: a name that was
    // refused holds what someone else put there.
    QString attachedLog = logFile ? logPath : QString();
    {
        QMutexLocker locker(&m_logMutex);
        m_logFile = logFile.release();
    }
    ODInitialiseBugSplat(attachedLog);
    removeAbandonedSettingsLock();

    // Before any connection is made, and after the log opened to say what was trusted.
    ODTrustExtraCaCertificates();

    setQuitOnLastWindowClosed(true);

    m_preferencesMenu = new QMenu();
    auto* preferencesAction = new QAction(QStringLiteral("Preferences"), m_preferencesMenu);
    preferencesAction->setMenuRole(QAction::PreferencesRole);
    m_preferencesMenu->addAction(preferencesAction);
    connect(preferencesAction, &QAction::triggered, this, qOverload<bool>(&ODApplication::showPreferences));

    setupTrayIcon();
    setupNotifier();

    setupCoreObjects();

    const QString feedURL = OndeloSettings().getLoginHost() + QStringLiteral("/updates.xml?version=")
        + QLatin1String(kOndeloVersion);
    m_autoUpdater = std::make_unique<ODMacSparkleAutoUpdater>(feedURL);

    m_reachabilityMonitor = new ODReachabilityMonitor(this);
    connect(m_reachabilityMonitor, &ODReachabilityMonitor::changed, this, &ODApplication::networkReachabilityChanged);

    connect(this, &QCoreApplication::aboutToQuit, this, &ODApplication::cleanUp);

    m_appNapManager = new ODAppNapManager(this);

    m_sysMonitor = new SysMonitor();
    // Delivered on the broadcaster's thread: the recording goes off with its
    // switch, so the user sees it and can switch it on again.
    connect(m_sysMonitor, &SysMonitor::abortDiskRecording, m_broadcaster, &OndeloBroadcaster::abortRecording);
    m_diskCheckTimer.setInterval(SysMonitor::kCheckIntervalMs);
    m_diskCheckTimer.setSingleShot(false);
    connect(&m_diskCheckTimer, &QTimer::timeout, m_sysMonitor, &SysMonitor::updateSysMonitor);
    m_diskCheckTimer.start();
}

void ODApplication::setupTrayIcon()
{
    // The bundle lives in this static library; it must be registered before
    // the first icon is read from it.
    Q_INIT_RESOURCE(resources);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qDebug() << "No QSystemTray available, not creating";
        return;
    }
    // Not a child of the application: a tray icon must go while the widget
    // machinery still exists, before the application object's own teardown.
    m_trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/ondelo_48_transparent.png")));

    m_trayMenu = new QMenu();
    QAction* showAction = m_trayMenu->addAction(QStringLiteral("Show Ondelo window..."));
    connect(showAction, &QAction::triggered, this, &ODApplication::bringAppToFront);
    QAction* soundAction = m_trayMenu->addAction(QStringLiteral("Sound preferences"));
    connect(soundAction, &QAction::triggered, this, &ODApplication::showMacSoundPreferences);

    m_trayIcon->setContextMenu(m_trayMenu);
    m_trayIcon->show();
    connect(this, &QCoreApplication::aboutToQuit, m_trayIcon, &QSystemTrayIcon::hide);
    ODSetBadgeTrayIcon(m_trayIcon);

    if (!QSystemTrayIcon::supportsMessages())
        qDebug() << "QSystemTrayIcon does not support messages";
}

void ODApplication::setupNotifier()
{
    if (!m_trayIcon)
        return;
    m_notifier = new ODQTNotifier(m_trayIcon);
    connect(m_notifier, &ODQTNotifier::clicked, this, &ODApplication::notificationClicked);
}

void ODApplication::setupCoreObjects()
{
    m_broadcaster = new OndeloBroadcaster();
    m_zavoriviManager = new ODZavoriviManager();
    m_playlist = new Playlist(QStringLiteral("Default playlist"));
    // Fed by the generator through the engine's playlist input.
    m_playlistGenerator = new PlaylistAudioGenerator(qobject_cast<PlaylistAudioInput*>(m_broadcaster->playlistInput()));
    m_uploadManager = new UploadManager();
    // Connects itself to every object above and loads the scene.
    m_windowQML = new WindowQML();

    // Moved before it starts, so its slots and everything its run() makes
    // belong to the engine thread.
    qDebug() << "[ODApplication] moveToThread";
    m_broadcaster->moveToThread(m_broadcaster);
    m_broadcaster->start(QThread::InheritPriority);

    m_playlistGenerator->start();
    PlaylistAudioGenerator::connectPlaylist(m_playlist, m_playlistGenerator);
    connect(m_playlistGenerator, &PlaylistAudioGenerator::internalError, this, &ODApplication::criticalErrorReceived,
            Qt::QueuedConnection);
    // Made after the window object's own connection, so the window hears a
    // user change first; direct, so the list is reloaded before
    // setCurrentUserID returns.
    connect(this, &ODApplication::currentUserIdChanged, m_playlist, &Playlist::handleUserIdChanged);
}

void ODApplication::cleanUp()
{
    qDebug() << "Cleaning up ODApplication";

    ODResetSystemDefaultOutputDevice();

    // First: the scene may still talk to every engine object.
    delete m_windowQML;
    m_windowQML = nullptr;
    delete m_uploadManager;
    m_uploadManager = nullptr;
    delete m_zavoriviManager;
    m_zavoriviManager = nullptr;
    // The generator and its decoder builder read the playlist's requests and
    // write the engine's playlist input: both threads end before either goes.
    PlaylistAudioGenerator::shutdown(m_playlistGenerator);
    m_playlistGenerator = nullptr;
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

    m_diskCheckTimer.stop();
    delete m_sysMonitor;
    m_sysMonitor = nullptr;

    Q_CLEANUP_RESOURCE(qmlFiles);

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

QSystemTrayIcon* ODApplication::trayIcon() const
{
    return m_trayIcon;
}

ODQTNotifier* ODApplication::notifier() const
{
    return m_notifier;
}

ODReachabilityMonitor* ODApplication::reachabilityMonitor() const
{
    return m_reachabilityMonitor;
}

SysMonitor* ODApplication::sysMonitor() const
{
    return m_sysMonitor;
}

bool ODApplication::isNetworkReachable()
{
    QMutexLocker locker(&m_mutex);
    return m_reachabilityMonitor && m_reachabilityMonitor->isNetworkReachable();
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

    QString exportError;
    {
        QMutexLocker locker(&m_logMutex);
        if (m_logFile) {
            QFile::remove(path);
            // Read back through the open log file: the name in a shared folder
            // may no longer be the file this run writes.
            if (std::unique_ptr<QFile> copy = odOpenPrivateFile(path, QIODevice::WriteOnly, &exportError)) {
                m_logFile->flush();
                m_logFile->seek(0);
                QByteArray chunk;
                while (!(chunk = m_logFile->read(kLogCopyChunkBytes)).isEmpty())
                    copy->write(chunk);
                m_logFile->seek(m_logFile->size());
            }
        }
    }
    // Logged outside the lock, which every log line takes.
    if (!exportError.isEmpty())
        qWarning().noquote().nospace() << "Could not export the log to " << path << ": " << exportError;
    return path;
}

void ODApplication::handleMessageReceived(QString message)
{
    qDebug().noquote().nospace() << "[ODApplication] messageReceived: " << message;
    if (m_windowQML)
        emit appMustBecomeVisible();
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
    QMutexLocker locker(&m_mutex);
    if (!m_notifier) {
        qDebug().noquote().nospace() << "[Ignoring] showNotification: " << title << ":" << message;
        return;
    }
    qDebug().noquote().nospace() << "showNotification: " << title << ":" << message;
    m_notifier->notify(title, message, notificationType, imageURL);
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
