#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class ODTestIcecastAuthResponder;

// A real icecast2 on 127.0.0.1 for one test, run from a folder of the test's
// own (configuration, logs, dump files). Icecast refuses to run as root, so
// as root it drops to nobody and the folder is opened up for it.
//
// Mounts:
// - admitting mounts take the client's fixed credential: they use url
//   authentication against a responder in this process (on a thread of its
//   own, so it answers while the test blocks) that admits every source;
// - refusing mounts use ordinary password authentication, which that
//   credential cannot pass ("401 Authentication Required").
// Every mount dumps what it receives into dumpPath(mount).
//
// The server can be killed, stopped (SIGSTOP: the kernel still accepts
// connections but nothing answers), resumed and started again on the same
// port. Statistics come from /admin/stats, one map per mounted source.
class ODTestIcecastServer
{
public:
    static constexpr const char* kAdminUser = "admin";
    static constexpr const char* kAdminPassword = "od-admin-pass";
    static constexpr const char* kSourcePassword = "od-source-pass";

    explicit ODTestIcecastServer(const QString& folder);
    ~ODTestIcecastServer();
    ODTestIcecastServer(const ODTestIcecastServer&) = delete;
    ODTestIcecastServer& operator=(const ODTestIcecastServer&) = delete;

    // Before start.
    void addAdmittingMount(const QString& mount);
    void addRefusingMount(const QString& mount);
    // Elsewhere than on this process's loop-back (before start): icecast runs
    // under `launcher` (for example nsenter into another network namespace),
    // listens on every address it has there and is reached at `address`; its
    // url authentication reaches this process at `responderAddress`.
    void setNetwork(const QStringList& launcher, const QString& address, const QString& responderAddress);

    // Writes the configuration, starts icecast on a free port (the same port
    // on a later start) and waits until its statistics hold the global
    // counters (before then a client can crash it).
    bool start(int timeoutMs = 30000);
    bool isRunning() const;
    QString host() const { return m_address; }
    quint16 port() const { return m_port; }
    qint64 pid() const;
    QString folder() const { return m_folder; }

    void kill();                              // SIGKILL, reaped
    bool terminate(int timeoutMs = 10000);     // SIGTERM, waits for the end
    void suspend();                           // SIGSTOP
    void resume();                            // SIGCONT
    // Starts again on the same port once the old process is gone, retrying
    // while the port is still held.
    bool restart(int timeoutMs = 30000);

    QString dumpPath(const QString& mount) const;
    QByteArray dump(const QString& mount) const;
    // Fields of the mount's source in /admin/stats (server_type, server_name,
    // genre, audio_info, ...); empty when no source holds the mount.
    QMap<QString, QString> sourceStats(const QString& mount) const;
    bool waitForSource(const QString& mount, int timeoutMs);
    // Sources admitted by the responder so far (one per url authentication).
    int authenticationRequests() const;
    // Icecast's own error log, for failure messages.
    QString errorLog() const;

    // One blocking HTTP GET against the server: status code (0 when there is
    // no answer in time) and body.
    int httpGet(const QString& path, QByteArray* body, int timeoutMs = 3000, bool asAdmin = false) const;

private:
    struct Mount
    {
        QString name;
        bool admitting;
    };

    bool writeConfiguration();
    bool launch(int timeoutMs);

    QString m_folder;
    quint16 m_port = 0;
    quint16 m_responderPort = 0;
    QStringList m_launcher;
    QString m_address = QStringLiteral("127.0.0.1");
    QString m_responderAddress = QStringLiteral("127.0.0.1");
    QList<Mount> m_mounts;
    std::unique_ptr<ODTestIcecastAuthResponder> m_responder;
    std::unique_ptr<QProcess> m_process;
};
