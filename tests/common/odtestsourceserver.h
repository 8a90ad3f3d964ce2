#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A streaming server of the test's own on 127.0.0.1, for what a real one
// will not do on demand: a reply cut into pieces, a wrong reply, silence
// after the request, or a server that answers and then stops reading.
// Each connection is kept with everything it sent, in order of arrival.
// Lives on the test's thread: wait with QTest::qWaitFor or a QSignalSpy.
class ODTestSourceServer : public QObject
{
    Q_OBJECT

public:
    explicit ODTestSourceServer(QObject* parent = nullptr);
    ~ODTestSourceServer() override;

    bool listen(quint16 port = 0);
    bool isListening() const;
    quint16 port() const;
    void close();

    // Sent once a connection's request is complete (its empty line arrived);
    // empty: say nothing. "HTTP/1.0 200 OK\r\n\r\n" unless changed.
    void setReply(const QByteArray& reply);
    // After the reply, read nothing more and keep the receive window small,
    // so the client's writes soon stop being confirmed.
    void setStopReadingAfterReply(bool stop);
    // After the reply, close the connection (a refusal).
    void setCloseAfterReply(bool close);

    int connectionCount() const;
    QByteArray received(int connection) const;
    // The bytes after the request's empty line.
    QByteArray receivedAfterRequest(int connection) const;
    bool requestComplete(int connection) const;
    void send(int connection, const QByteArray& bytes);
    void disconnectClient(int connection);

    bool waitForConnections(int count, int timeoutMs);
    bool waitForRequest(int connection, int timeoutMs);

signals:
    void requestReceived(int connection);

private:
    struct Connection
    {
        QTcpSocket* socket = nullptr;
        QByteArray received;
        bool requestComplete = false;
    };

    void accept();
    void read(int index);

    QTcpServer m_server;
    QList<Connection> m_connections;
    QByteArray m_reply = "HTTP/1.0 200 OK\r\n\r\n";
    bool m_stopReadingAfterReply = false;
    bool m_closeAfterReply = false;
};
