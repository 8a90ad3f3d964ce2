#pragma once

#include "odtestprocess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

// The local service stand-in (build/bin/od-standin) for one test: every
// listener on a free port, its state folder inside the test's environment,
// icecast2 only when asked for. start() waits for the "ready" line; the
// addresses come from it, and the control calls go to its control listener.
// The stand-in and its icecast2 end with the object (standard input closed).
class ODTestStandin
{
public:
    explicit ODTestStandin(const QProcessEnvironment& environment, const QString& stateFolder);
    ~ODTestStandin();

    bool start(bool withIcecast = false, const QStringList& extraArguments = {}, int timeoutMs = 60000);
    // Closes standard input and waits for the stand-in to end; true when it ended by itself.
    bool stop(int timeoutMs = 30000);
    bool isRunning() const;
    QString output();

    // The whole "ready" line: every address, the ports, the state folder, the demo account.
    QJsonObject ready() const;
    QString apiHost() const;     // https://127.0.0.1:PORT
    QString loginHost() const;   // https://127.0.0.1:PORT
    QString hubInfoUrl() const;  // https://127.0.0.1:PORT/sockets/info
    QString hubUrl() const;      // ws://127.0.0.1:PORT/v2/websocket/
    QString analyticsUrl() const;
    QString webUrl() const;
    QString controlUrl() const;
    quint16 icecastPort() const;
    // Its self-made certificate (PEM), made anew at every start. start()
    // names it in ONDELO_EXTRA_CA_CERTS and trusts it in this process, as the
    // program does; trustIn() names it to a program's environment.
    QString certificate() const;
    void trustIn(QProcessEnvironment& environment) const;
    qint64 pid() const;

    // One control call; `status` receives the HTTP status (0 when none came).
    QJsonValue control(const QByteArray& method, const QString& path, const QJsonValue& body = QJsonValue(),
                       int* status = nullptr);
    QString issueToken(int userId = 1);
    int pushHubEvent(const QString& channel, const QString& event, const QJsonValue& data);

    // Log entries from `since` on; waitForLog returns the first that matches, or an empty object.
    QJsonArray log(int since = 0);
    int logPosition();
    QJsonObject waitForLog(const std::function<bool(const QJsonObject&)>& predicate, int since,
                           int timeoutMs = 30000);

private:
    QString m_stateFolder;
    std::unique_ptr<ODTestProcess> m_process;
    QJsonObject m_ready;
};
