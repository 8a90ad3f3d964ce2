#pragma once

#include "app/odsingleapplication.h"

#include <QMutex>
#include <QString>
#include <QTimer>

#include <memory>

class ODAppNapManager;
class ODAutoUpdater;
class ODQTNotifier;
class ODReachabilityMonitor;
class ODZavoriviManager;
class OndeloBroadcaster;
class Playlist;
class PlaylistAudioGenerator;
class UploadManager;
class WindowQML;
class QFile;
class QMenu;
class QSystemTrayIcon;
class SysMonitor;

// Forwards every Qt message of the process to the running ODApplication;
// a message logged while no application object exists is dropped.
void ODLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The one application object: single instance, owner of the core objects,
// keeper of the log file and of the signed-in user's id. Other threads reach
// it through instance(); the user id and the debug flag are guarded for them.
class ODApplication : public ODSingleApplication
{
    Q_OBJECT

public:
    ODApplication(int& argc, char** argv);
    ~ODApplication() override;

    static ODApplication* instance();

    void init();

    QString currentUserID();
    bool isLoggedIn();
    bool isDebugMode();
    bool isNetworkReachable();

    // The broadcast engine, running on its own thread; null before init and
    // after cleanUp.
    OndeloBroadcaster* broadcaster() const { return m_broadcaster; }
    // The GUI thread's recordings manager; null before init and after cleanUp.
    ODZavoriviManager* zavoriviManager() const;
    // The "Default playlist"; null before init and after cleanUp.
    Playlist* playlist() const { return m_playlist; }
    // The playlist's playback engine; null before init and after cleanUp.
    PlaylistAudioGenerator* playlistGenerator() const { return m_playlistGenerator; }
    UploadManager* uploadManager() const { return m_uploadManager; }
    // The main window and bridge to the QML scene; null before init and after cleanUp.
    WindowQML* windowQML() const { return m_windowQML; }
    // Null when the system offers no tray.
    QSystemTrayIcon* trayIcon() const;
    ODQTNotifier* notifier() const;
    ODReachabilityMonitor* reachabilityMonitor() const;
    // Its abortDiskRecording() stops the broadcast recording; null after cleanUp.
    SysMonitor* sysMonitor() const;

    void handleLogMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QString writeLogFiles();

    void updateBugSplatUserInfo(QString userId, QString email);
    void setAutoSendCrashReports(bool on);

    bool event(QEvent* event) override;

signals:
    void quitSignalReceived();
    void networkReachabilityChanged(bool isConnected);
    void appMustBecomeVisible();
    void showPreferences();
    void notificationClicked();
    void currentUserIdChanged();

public slots:
    void setCurrentUserID(QString userID);
    void handleMessageReceived(QString message);
    void bringAppToFront(bool checked);
    void showPreferences(bool checked);
    void showMacSoundPreferences(bool triggered);
    void showNotification(QString title, QString message, QString notificationType);
    void showNotificationWithImage(QString title, QString message, QString notificationType, QString imageURL);
    void criticalErrorReceived(QString error);
    void beginProtectedSession();
    void endProtectedSession();
    void checkForUpdates();
    void cleanUp();

private:
    void setupTrayIcon();
    void setupNotifier();
    void setupCoreObjects();
    void appendToLogFile(const QString& line);

    QString m_currentUserID;
    QMutex m_mutex;
    QMutex m_logMutex;
    bool m_debugMode;
    const bool m_echoLogToStdout;
    QTimer m_diskCheckTimer;
    ODReachabilityMonitor* m_reachabilityMonitor = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_preferencesMenu = nullptr;
    QMenu* m_trayMenu = nullptr;
    OndeloBroadcaster* m_broadcaster = nullptr;
    ODZavoriviManager* m_zavoriviManager = nullptr;
    Playlist* m_playlist = nullptr;
    PlaylistAudioGenerator* m_playlistGenerator = nullptr;
    UploadManager* m_uploadManager = nullptr;
    WindowQML* m_windowQML = nullptr;
    SysMonitor* m_sysMonitor = nullptr;
    ODQTNotifier* m_notifier = nullptr;
    ODAppNapManager* m_appNapManager = nullptr;
    QFile* m_logFile = nullptr;
    std::unique_ptr<ODAutoUpdater> m_autoUpdater;
};
