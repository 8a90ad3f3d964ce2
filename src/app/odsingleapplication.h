#pragma once

#include <QApplication>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// A QApplication of which one instance runs per user. The first process to
// take a lock file becomes the primary and listens on a local socket; every
// later process hands its message to the primary instead of starting a second
// copy. A lock left by a killed primary is recognised as stale and taken over.
// Lock and socket live in $XDG_RUNTIME_DIR, or else in the application data
// folder inside the user's home (0700); never in the shared temporary folder.
class ODSingleApplication : public QApplication
{
    Q_OBJECT

public:
    ODSingleApplication(int& argc, char** argv);
    ~ODSingleApplication() override;

    // The name shared by every instance of this user: lock file and socket.
    QString id() const;

    // True when another process is the primary instance.
    bool isRunning();

    // Delivers `message` to the primary instance and waits up to `timeout` ms
    // for its acknowledgement. False when this process is (or has just become)
    // the primary, or when the primary did not acknowledge in time.
    bool sendMessage(const QString& message, int timeout = 5000);

signals:
    void messageReceived(const QString& message);

private:
    // Empty when no folder of the user's own could be had: then every start runs.
    QString instanceFolder();
    QString serverName();
    bool tryBecomePrimary();
    void handleNewConnection();
    void handleClientData(QLocalSocket* socket);

    QString m_id;
    QString m_folder;
    bool m_folderChosen = false;
    // The instance folder held open when its path is too long for a socket.
    int m_folderDescriptor = -1;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_primary = false;
};
