#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

// A local HTTP server (odhttpuploadsink.py, Python's standard library) that
// takes multipart uploads and reports each request: headers in order,
// Content-Length, bytes received, and every part's headers, length and MD5.
// The URL path chooses its answer: "/ok", "/status/<code>", "/cut/<bytes>"
// (connection reset after that many body bytes), "/slow/<bytes per second>".
// The server is stopped with the object.
class ODHttpUploadSink {
public:
    ODHttpUploadSink();
    ~ODHttpUploadSink();

    bool start();
    QString url(const QString& path) const;

    // Every request reported so far, oldest first; reads what the server has
    // printed, so it can be polled from QTRY_ macros.
    QList<QJsonObject> requests();

    static QString scriptPath();

private:
    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_requests;
    quint16 m_port = 0;
};
