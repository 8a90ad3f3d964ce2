#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// One run of tests/app/odhttpsechoserver.py on a free port of 127.0.0.1:
// HTTPS with the given certificate and key, or plain HTTP without them. It
// echoes requests, sets the cookies it is asked to and sends answers of a
// chosen size and framing (see the script). Stopped with the object.
class ODEchoServer
{
public:
    explicit ODEchoServer(const QString& scriptPath);
    ~ODEchoServer();

    bool start(const QString& certificate = QString(), const QString& key = QString());

    // The address of `path` on the server, with one "cookie" query item for
    // each Set-Cookie value it is to answer with.
    QUrl url(const QString& path, const QList<QByteArray>& setCookies = {}) const;

    // The paths of the requests it has answered so far.
    QStringList requests();

private:
    QString m_scriptPath;
    QProcess m_process;
    bool m_secure = false;
    quint16 m_port = 0;
    QStringList m_requests;
};
