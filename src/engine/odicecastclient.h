#pragma once

#include "audio/odmonotonicclock.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QHostInfo;
class QNetworkProxy;
class QTcpSocket;
class QTimer;

// Carries one broadcast's encoded audio to the streaming server with the
// Icecast source protocol: one SOURCE request, a reply line holding "200 OK",
// then the encoder's bytes as they come. Watches that the socket still
// confirms writes and reconnects by itself with a growing delay when the
// connection is lost. A write counts as confirmed once the server has
// acknowledged it, not when the system took it: the system's send buffer holds
// minutes of the stream, long after the path to the server has died. Lives on
// the broadcaster thread with its socket and timers; every socket
// notification arrives queued.
//
// The server's name is looked up once for each attempt, and each address it
// gives has a connection limit of its own, tried in the order given (the one
// that last worked first): an address whose path swallows every packet (a
// broken IPv6 route behind the name) only costs that limit, never the whole
// attempt. Where the system's proxy configuration names a proxy for the
// server, the connection goes through it by name instead, as a socket would
// take it, with the one limit for the whole attempt.
//
// Status texts of statusChanged: "connected", "waiting" (with the seconds
// until the next attempt), "reconnecting", "failed".
class ODIcecastClient : public QObject
{
    Q_OBJECT

public:
    // The fixed credential: the server admits the broadcast by its mount, not
    // by a user's password.
    static constexpr const char* kAuthorization = "Qk7xZp2LmW9vTn4sHa8eRc==";
    static constexpr int kReplyTimeoutMs = 10000;
    // For the look-up of the name, and for each address it gives to connect.
    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr qint64 kWriteConfirmationTimeoutMs = 10000;

    explicit ODIcecastClient(QObject* parent = nullptr);
    ~ODIcecastClient() override;

    void setMimeType(const QString& mimeType);
    void setBroadcastTitle(const QString& title);
    void setBroadcastGenre(const QString& genre);

    bool isConnected() const;
    bool canBroadcast() const;
    bool isBroadcasting() const;
    bool isReconnecting() const;
    qint64 millisecondsSinceLastReceivedConfirmationFromSocket() const;
    qint64 bytesSent() const;

    // Wait before the next reconnection, from the reconnections scheduled
    // since the last "200 OK": 2 s for the first three, 5 s for the next
    // seven, 15 s after that.
    static int reconnectionDelayMilliseconds(int attemptsSoFar);
    int nextReconnectionTimeInMilliseconds() const;

    // The write watchdog's time, in milliseconds: a monotonic clock, so that
    // a step of the wall clock neither fakes a stalled socket nor hides one.
    // A test brings its own to reach the limit without waiting for it; an
    // empty one restores the default.
    void setClock(ODMonotonicClock clock);

signals:
    void statusChanged(QString status, int secondsUntilReconnect = 0);

public slots:
    void start(QString host, ushort port, QString mount);
    qlonglong write(unsigned char* data, qlonglong maxSize);
    void stop();
    void reconnect();

    void handleConnected();
    void handleDisconnected();
    void handleError(QAbstractSocket::SocketError error);
    void handleStateChange(QAbstractSocket::SocketState state);
    void handleBytesWritten(qlonglong bytes);
    void handleReadyRead();

    void checkConnectionState();
    void logDebugInformation();
    void recv200Failed();

    void handleNetworkReachabilityChanged(bool isConnected);

private:
    void handleLookedUp(const QHostInfo& info);
    void connectToNextAddress();
    // By name, as the proxy configuration says for it.
    void connectThroughProxy(const QNetworkProxy& proxy);
    void createSocket();
    void connectTimedOut();
    // No address gave a connection: "failed" on a first connection, the next
    // reconnection otherwise.
    void attemptFailed();
    void sendHeaders();
    void triggerReconnectionProcess();
    void clearReconnectionTimer();
    void close();
    // With `discardQueued`, what the system still holds for the connection is
    // dropped with it (the connection is reset) rather than sent on.
    void abort(bool discardQueued = false);
    // Ends the look-up and the addresses still to be tried.
    void endAttempt();
    void dropSocket(bool discardQueued);
    void forgetSocket();
    // Bytes of the current socket the server has acknowledged; -1 where the
    // system cannot tell.
    qint64 bytesAcknowledgedByServer() const;
    // Counts as a write confirmation any progress of that figure; false where
    // the system cannot tell.
    bool noteAcknowledgement();
    // A notification queued by a socket that was since aborted or replaced
    // must not act on the current connection.
    bool isFromForgottenSocket() const;

    QTcpSocket* m_socket = nullptr;
    QAbstractSocket::SocketState m_socketState = QAbstractSocket::UnconnectedState;
    bool m_headersSent = false;
    bool m_received200 = false;
    qint64 m_lastWriteConfirmation = 0;
    QTimer* m_debugTimer = nullptr;
    QTimer* m_connectionCheckTimer = nullptr;
    QTimer* m_recv200Timer = nullptr;
    // Runs while the name is looked up or an address is being connected to.
    QTimer* m_connectTimer = nullptr;
    int m_lookupId = -1;
    // Of the current attempt: the address being tried and those still to try.
    QHostAddress m_address;
    QList<QHostAddress> m_addresses;
    QHostAddress m_lastWorkingAddress;
    qint64 m_bytesSent = 0;
    // Of the current socket: bytes handed to it, and the most the server has
    // acknowledged of them.
    qint64 m_bytesHandedToSocket = 0;
    qint64 m_bytesAcknowledged = 0;
    QString m_host;
    QString m_mount;
    QString m_mimeType;
    QString m_broadcastTitle;
    QString m_broadcastGenre;
    quint16 m_port = 0;
    int m_successfulConnections = 0;
    QTimer* m_reconnectionTimer = nullptr;
    int m_reconnectionAttempts = 0;
    ODMonotonicClock m_clock;
};
