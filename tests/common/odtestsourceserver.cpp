/*
 * Runs a TCP listener on the local host for tests and keeps one Connection record per accepted
 * socket, indexed in arrival order. accept() registers each new socket and read() appends whatever
 * it delivers. Once the empty line ending a request arrives, read() marks the request complete,
 * writes the configured reply, applies the close and stop-reading options, then emits
 * requestReceived. The accessors and waits look records up by index, and the reply settings are
 * read when a request completes, so they must be set before that.
 */
#include "odtestsourceserver.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

namespace {
// The empty line that ends the request header; whatever follows it counts as the request's body.
const QByteArray kEndOfRequest("\r\n\r\n");
}

ODTestSourceServer::ODTestSourceServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ODTestSourceServer::accept);
}

ODTestSourceServer::~ODTestSourceServer()
{
    close();
}

bool ODTestSourceServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

bool ODTestSourceServer::isListening() const
{
    return m_server.isListening();
}

quint16 ODTestSourceServer::port() const
{
    return m_server.serverPort();
}

void ODTestSourceServer::close()
{
    m_server.close();
    // abort() drops unsent data at once; the records are not cleared, so received() and
    // requestComplete() still answer after close.
    for (Connection& connection : m_connections) {
        if (connection.socket)
            connection.socket->abort();
    }
}

void ODTestSourceServer::setReply(const QByteArray& reply)
{
    m_reply = reply;
}

void ODTestSourceServer::setStopReadingAfterReply(bool stop)
{
    m_stopReadingAfterReply = stop;
}

void ODTestSourceServer::setCloseAfterReply(bool close)
{
    m_closeAfterReply = close;
}

int ODTestSourceServer::connectionCount() const
{
    return m_connections.size();
}

QByteArray ODTestSourceServer::received(int connection) const
{
    // value() returns a default Connection for an unknown index, so a bad index gives empty bytes,
    // false or a null socket.
    return m_connections.value(connection).received;
}

QByteArray ODTestSourceServer::receivedAfterRequest(int connection) const
{
    const QByteArray all = received(connection);
    const int end = all.indexOf(kEndOfRequest);
    // With "GET / HTTP/1.0\r\n\r\nabc" the marker is found at 14, so mid(18) returns "abc"; before
    // the empty line arrives the result is empty.
    return end < 0 ? QByteArray() : all.mid(end + kEndOfRequest.size());
}

bool ODTestSourceServer::requestComplete(int connection) const
{
    return m_connections.value(connection).requestComplete;
}

void ODTestSourceServer::send(int connection, const QByteArray& bytes)
{
    QTcpSocket* socket = m_connections.value(connection).socket;
    if (!socket)
        return;
    socket->write(bytes);
    socket->flush();
}

void ODTestSourceServer::disconnectClient(int connection)
{
    if (QTcpSocket* socket = m_connections.value(connection).socket)
        socket->disconnectFromHost();
}

bool ODTestSourceServer::waitForConnections(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return connectionCount() >= count; }, timeoutMs);
}

bool ODTestSourceServer::waitForRequest(int connection, int timeoutMs)
{
    return QTest::qWaitFor([&] { return requestComplete(connection); }, timeoutMs);
}

void ODTestSourceServer::accept()
{
    // One newConnection signal can stand for several sockets, so the loop drains them all;
    // parenting to this ends each socket with the server.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Records are only ever appended, so the index captured by the lambda keeps naming this
        // connection.
        const int index = m_connections.size();
        m_connections.append(Connection{socket, {}, false});
        connect(socket, &QTcpSocket::readyRead, this, [this, index] { read(index); });
        // Reads at once in case bytes were already buffered before readyRead was connected.
        read(index);
    }
}

void ODTestSourceServer::read(int index)
{
    Connection& connection = m_connections[index];
    connection.received += connection.socket->readAll();
    // Bytes after completion are still appended as body, but the reply and signal happen only once
    // per connection.
    if (connection.requestComplete || !connection.received.contains(kEndOfRequest))
        return;
    connection.requestComplete = true;
    if (!m_reply.isEmpty()) {
        connection.socket->write(m_reply);
        connection.socket->flush();
    }
    if (m_closeAfterReply)
        connection.socket->disconnectFromHost();
    // With readyRead dropped, later bytes sit unread; a one-byte read buffer and a 4096-byte
    // receive buffer let the kernel window fill so the client's writes stall.
    if (m_stopReadingAfterReply) {
        disconnect(connection.socket, &QTcpSocket::readyRead, this, nullptr);
        connection.socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        connection.socket->setReadBufferSize(1);
    }
    emit requestReceived(index);
}
