#include "engine/odicecastclient.h"

#include "app/ondelosettings.h"
#include "audio/odmonotonicclock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostInfo>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/ioctl.h>
#include <sys/socket.h>
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#endif

namespace {
constexpr int kDebugIntervalMs = 5000;
constexpr int kConnectionCheckIntervalMs = 1000;

void registerSocketMetaTypes()
{
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
}

// The mount and the host come from the service's answer and go into the
// request line and the Host header as they are: a line break in either would
// end that line and pass the rest off as headers of the request.
bool holdsControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The proxy a socket given the server's name would go through, by the same
// rule: the first of the configured answers for that name that can carry a
// connection. NoProxy: straight to the server. DefaultProxy: none of them can,
// and the socket is left to say so.
QNetworkProxy proxyForServer(const QString& host, quint16 port)
{
    const QNetworkProxyQuery query(host, port, QString(), QNetworkProxyQuery::TcpSocket);
    for (QNetworkProxy proxy : QNetworkProxyFactory::proxyForQuery(query)) {
        // An answer of "the application's proxy"; where the application has
        // none either, the connection is direct.
        if (proxy.type() == QNetworkProxy::DefaultProxy)
            proxy = QNetworkProxy::applicationProxy();
        if (proxy.type() == QNetworkProxy::DefaultProxy)
            return QNetworkProxy(QNetworkProxy::NoProxy);
        if (proxy.capabilities() & QNetworkProxy::TunnelingCapability)
            return proxy;
    }
    return QNetworkProxy();
}
} // namespace

ODIcecastClient::ODIcecastClient(QObject* parent)
    : QObject(parent)
    , m_clock(ODMonotonicMilliseconds)
{
    qDebug() << "[ODIcecastClient] Creating new instance";
    registerSocketMetaTypes();

    // The application relays the reachability monitor's reports; a host
    // application without that relay simply never reports a lost network.
    QObject* application = QCoreApplication::instance();
    if (application && application->metaObject()->indexOfSignal("networkReachabilityChanged(bool)") >= 0) {
        connect(application, SIGNAL(networkReachabilityChanged(bool)), this,
                SLOT(handleNetworkReachabilityChanged(bool)), Qt::QueuedConnection);
    }

    m_debugTimer = new QTimer(this);
    m_debugTimer->setInterval(kDebugIntervalMs);
    connect(m_debugTimer, &QTimer::timeout, this, &ODIcecastClient::logDebugInformation);

    m_connectionCheckTimer = new QTimer(this);
    m_connectionCheckTimer->setInterval(kConnectionCheckIntervalMs);
    connect(m_connectionCheckTimer, &QTimer::timeout, this, &ODIcecastClient::checkConnectionState);

    m_recv200Timer = new QTimer(this);
    m_recv200Timer->setSingleShot(true);
    m_recv200Timer->setInterval(kReplyTimeoutMs);
    connect(m_recv200Timer, &QTimer::timeout, this, &ODIcecastClient::recv200Failed);

    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    m_connectTimer->setInterval(kConnectTimeoutMs);
    connect(m_connectTimer, &QTimer::timeout, this, &ODIcecastClient::connectTimedOut);

    m_debugTimer->start();
    m_connectionCheckTimer->start();
}

ODIcecastClient::~ODIcecastClient()
{
    qDebug() << "[ODIcecastClient] Destroying instance";
    abort();
}

void ODIcecastClient::setMimeType(const QString& mimeType)
{
    m_mimeType = mimeType;
    qDebug().noquote() << "[ODIcecastClient] mimeType:" << mimeType;
}

void ODIcecastClient::setBroadcastTitle(const QString& title)
{
    m_broadcastTitle = title;
    qDebug().noquote() << "[ODIcecastClient] broadcastTitle:" << title;
}

void ODIcecastClient::setBroadcastGenre(const QString& genre)
{
    m_broadcastGenre = genre;
    qDebug().noquote() << "[ODIcecastClient] broadcastGenre:" << genre;
}

bool ODIcecastClient::isConnected() const
{
    return m_socketState == QAbstractSocket::ConnectedState;
}

bool ODIcecastClient::canBroadcast() const
{
    return m_received200;
}

bool ODIcecastClient::isBroadcasting() const
{
    return isConnected() && m_received200;
}

bool ODIcecastClient::isReconnecting() const
{
    return isConnected() && m_reconnectionTimer;
}

qint64 ODIcecastClient::millisecondsSinceLastReceivedConfirmationFromSocket() const
{
    return m_clock() - m_lastWriteConfirmation;
}

qint64 ODIcecastClient::bytesSent() const
{
    return m_bytesSent;
}

int ODIcecastClient::reconnectionDelayMilliseconds(int attemptsSoFar)
{
    if (attemptsSoFar < 3)
        return 2000;
    if (attemptsSoFar < 10)
        return 5000;
    return 15000;
}

int ODIcecastClient::nextReconnectionTimeInMilliseconds() const
{
    return reconnectionDelayMilliseconds(m_reconnectionAttempts);
}

void ODIcecastClient::setClock(ODMonotonicClock clock)
{
    m_clock = clock ? std::move(clock) : ODMonotonicClock(ODMonotonicMilliseconds);
}

void ODIcecastClient::start(QString host, ushort port, QString mount)
{
    if (holdsControlCharacter(host) || holdsControlCharacter(mount)) {
        // Logged quoted, so the values cannot forge lines of the log either.
        qWarning() << "[ODIcecastClient] Refusing to connect: a control character in the host" << host
                   << "or the mount" << mount;
        abort();
        m_headersSent = false;
        m_received200 = false;
        // Answered from the event loop, as a connection that fails is: the
        // broadcaster is still setting the broadcast up while this runs.
        QMetaObject::invokeMethod(
            this, [this] { emit statusChanged(QStringLiteral("failed"), 0); }, Qt::QueuedConnection);
        return;
    }
    qDebug().noquote().nospace() << "[ODIcecastClient] start(" << host << "," << port << "," << mount << ")";

    m_host = host;
    m_port = port;
    m_mount = mount;
    abort();
    m_headersSent = false;
    m_received200 = false;
    m_bytesHandedToSocket = 0;
    m_bytesAcknowledged = 0;

    qDebug().noquote().nospace() << "[ODIcecastClient] connect: " << host << ":" << port;
    // The proxy configuration is asked about the name, as the user's rules
    // name the server: asked about one of its addresses, a rule that exempts
    // the name would not match, and a proxy that looks names up itself would
    // never see it.
    const QNetworkProxy proxy = proxyForServer(host, port);
    if (proxy.type() != QNetworkProxy::NoProxy) {
        connectThroughProxy(proxy);
        return;
    }
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        m_addresses = {literal};
        connectToNextAddress();
        return;
    }
    // Looked up here rather than by the socket: the socket would give each
    // address 30 s, so a first address that never answers would take up the
    // whole attempt and the server's own address would never be tried.
    m_lookupId = QHostInfo::lookupHost(host, this, &ODIcecastClient::handleLookedUp);
    m_connectTimer->start();
}

void ODIcecastClient::handleLookedUp(const QHostInfo& info)
{
    if (info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    m_connectTimer->stop();
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        qDebug().noquote().nospace() << "[ODIcecastClient] No address for " << m_host << ": " << info.errorString();
        attemptFailed();
        return;
    }
    m_addresses = info.addresses();
    // The address that worked last is likely to work again; a dead one the
    // name gives first would otherwise delay every reconnection.
    if (m_addresses.removeOne(m_lastWorkingAddress))
        m_addresses.prepend(m_lastWorkingAddress);
    QStringList shown;
    for (const QHostAddress& address : qAsConst(m_addresses))
        shown << address.toString();
    qDebug().noquote().nospace() << "[ODIcecastClient] " << m_host << " gives " << shown.join(QStringLiteral(", "));
    connectToNextAddress();
}

void ODIcecastClient::connectToNextAddress()
{
    m_address = m_addresses.takeFirst();
    createSocket();
    // The configuration was asked about the name and said to connect
    // directly; asked again about the bare address, it would not know it as
    // that server's.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    qDebug().noquote() << "[ODIcecastClient] Trying" << m_address.toString();
    m_socket->connectToHost(m_address, m_port, QIODevice::ReadWrite);
    // Each address is limited, not only once it is connected: while its path
    // is dead the system repeats an unanswered connection request at doubling
    // intervals, so an address left to it would hold the attempt for minutes
    // and reach the server only long after the path came back.
    m_connectTimer->start();
}

void ODIcecastClient::connectThroughProxy(const QNetworkProxy& proxy)
{
    m_address = QHostAddress();
    createSocket();
    m_socket->setProxy(proxy);
    qDebug().noquote() << "[ODIcecastClient] Trying" << m_host << "through" << proxy;
    m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite);
    // The proxy finds the server's addresses itself: one limit for all of
    // them.
    m_connectTimer->start();
}

void ODIcecastClient::createSocket()
{
    m_socket = new QTcpSocket(this);
    qDebug() << "[ODIcecastClient] Created QTcpSocket living on" << m_socket->thread() << "thread";

    connect(m_socket, &QTcpSocket::connected, this, &ODIcecastClient::handleConnected, Qt::QueuedConnection);
    connect(m_socket, &QTcpSocket::disconnected, this, &ODIcecastClient::handleDisconnected, Qt::QueuedConnection);
    connect(m_socket, &QAbstractSocket::errorOccurred, this,
            &ODIcecastClient::handleError, Qt::QueuedConnection);
    connect(m_socket, &QTcpSocket::stateChanged, this, &ODIcecastClient::handleStateChange, Qt::QueuedConnection);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ODIcecastClient::handleBytesWritten, Qt::QueuedConnection);
    connect(m_socket, &QTcpSocket::readyRead, this, &ODIcecastClient::handleReadyRead, Qt::QueuedConnection);
}

void ODIcecastClient::connectTimedOut()
{
    if (m_lookupId >= 0) {
        qDebug().noquote() << "[ODIcecastClient] No answer to the look-up of" << m_host << "within"
                           << kConnectTimeoutMs << "ms";
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
        attemptFailed();
        return;
    }
    // Connected just as the limit ran out: the queued notification of it
    // still comes, and takes the connection on.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        return;
    qDebug().noquote() << "[ODIcecastClient] No connection to"
                       << (m_address.isNull() ? m_host : m_address.toString()) << "within" << kConnectTimeoutMs
                       << "ms";
    // Still connecting: it must not connect behind the client's back later.
    dropSocket(false);
    if (!m_addresses.isEmpty())
        connectToNextAddress();
    else
        attemptFailed();
}

qlonglong ODIcecastClient::write(unsigned char* data, qlonglong maxSize)
{
    // Audio encoded while no connection is confirmed is dropped, never queued:
    // a listener must not hear stale audio after a reconnection.
    if (!m_socket || !m_received200)
        return -1;
    const qint64 written = m_socket->write(reinterpret_cast<const char*>(data), maxSize);
    if (written > 0)
        m_bytesHandedToSocket += written;
    return written;
}

void ODIcecastClient::stop()
{
    qDebug() << "[ODIcecastClient] stop";
    clearReconnectionTimer();
    m_successfulConnections = 0;
    close();
}

void ODIcecastClient::reconnect()
{
    qDebug() << "[ODIcecastClient] reconnect";
    emit statusChanged(QStringLiteral("reconnecting"), 0);
    start(m_host, m_port, m_mount);
}

bool ODIcecastClient::isFromForgottenSocket() const
{
    // Only compared, never used: a forgotten socket may already be deleted.
    const QObject* origin = sender();
    return origin && origin != m_socket;
}

void ODIcecastClient::handleConnected()
{
    if (isFromForgottenSocket() || !m_socket)
        return;
    qDebug() << "[ODIcecastClient] connected";
    endAttempt();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!m_headersSent)
        sendHeaders();
    m_recv200Timer->start();
}

void ODIcecastClient::handleDisconnected()
{
    qDebug() << "[ODIcecastClient] disconnected";
}

void ODIcecastClient::handleError(QAbstractSocket::SocketError error)
{
    if (isFromForgottenSocket())
        return;
    qDebug() << "[ODIcecastClient] handleError - Error:" << error;
    if (m_connectTimer->isActive() && !m_addresses.isEmpty()) {
        // This address refused or cannot be reached: the next one.
        m_connectTimer->stop();
        dropSocket(false);
        connectToNextAddress();
        return;
    }
    m_connectTimer->stop();
    attemptFailed();
}

void ODIcecastClient::attemptFailed()
{
    if (m_successfulConnections > 0) {
        qDebug() << "[ODIcecastClient] Error after a connection already done, calling triggerReconnectionProcess()";
        triggerReconnectionProcess();
        return;
    }
    qDebug() << "[ODIcecastClient] This was the first connection and it failed";
    m_recv200Timer->stop();
    emit statusChanged(QStringLiteral("failed"), 0);
}

void ODIcecastClient::handleStateChange(QAbstractSocket::SocketState state)
{
    // Also the states of a socket being aborted or closed: once it is gone the
    // client must stop counting as connected.
    qDebug() << "[ODIcecastClient] StateChanged:" << state;
    m_socketState = state;
}

void ODIcecastClient::handleBytesWritten(qlonglong bytes)
{
    if (bytes <= 0)
        return;
    m_bytesSent += bytes;
    // The system took the bytes; only where it cannot tell what the server
    // acknowledged does that count as a confirmation.
    if (!noteAcknowledgement())
        m_lastWriteConfirmation = m_clock();
}

void ODIcecastClient::handleReadyRead()
{
    if (isFromForgottenSocket() || !m_socket)
        return;
    qDebug() << "[ODIcecastClient] readyRead";
    // One line per notification; whatever else is buffered waits for the next.
    QByteArray line = m_socket->readLine();
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    if (!QString::fromLatin1(line).contains(QLatin1String("200 OK")))
        return;

    qDebug() << "[ODIcecastClient] received 200 OK response";
    m_received200 = true;
    // None when the connection went through a proxy.
    if (!m_address.isNull())
        m_lastWorkingAddress = m_address;
    // The server has the request: the watchdog counts from here, however long
    // the reply took, not from when the request was acknowledged.
    noteAcknowledgement();
    m_lastWriteConfirmation = m_clock();
    ++m_successfulConnections;
    m_recv200Timer->stop();
    clearReconnectionTimer();
    m_reconnectionAttempts = 0;
    emit statusChanged(QStringLiteral("connected"), 0);
}

void ODIcecastClient::sendHeaders()
{
    qDebug() << "[ODIcecastClient] sendHeaders";
    const QString crlf = QStringLiteral("\r\n");
    // Values go in as typed, so the server shows the title and genre as they
    // were written, but for control characters: a line break would end the
    // header and let the rest of the title pass as headers of its own, so it
    // becomes a space; any other (a NUL pasted into a title) makes the server
    // drop the request without a word, so it is left out.
    const auto headerValue = [](const QString& value) {
        QString text;
        text.reserve(value.size());
        for (const QChar c : value) {
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                text += QLatin1Char(' ');
            else if (c.category() != QChar::Other_Control)
                text += c;
        }
        return text;
    };
    QString request;
    request += QStringLiteral("SOURCE ") + m_mount + QStringLiteral(" HTTP/1.1") + crlf;
    request += QStringLiteral("User-Agent: ") + OndeloSettings().getUserAgent() + crlf;
    request += QStringLiteral("Host: ") + m_host + QLatin1Char(':') + QString::number(m_port) + crlf;
    request += QStringLiteral("Content-Type: ") + m_mimeType + crlf;
    request += QStringLiteral("Authorization: Basic ") + QLatin1String(kAuthorization) + crlf;
    request += QStringLiteral("ice-name: ") + headerValue(m_broadcastTitle) + crlf;
    request += QStringLiteral("ice-genre: ") + headerValue(m_broadcastGenre) + crlf;
    request += QStringLiteral("ice-audio-info: ice-samplerate=44100;ice-bitrate=96;ice-channels=2") + crlf;
    request += crlf;

    // UTF-8 whatever the process's locale: a program started under the C
    // locale would otherwise send every non-ASCII letter of a title as '?'.
    const qint64 written = m_socket->write(request.toUtf8());
    if (written > 0)
        m_bytesHandedToSocket += written;
    m_socket->flush();
    m_headersSent = true;
}

void ODIcecastClient::checkConnectionState()
{
    if (!isConnected() || !m_received200 || m_reconnectionTimer)
        return;
    noteAcknowledgement();
    const qint64 silentMs = millisecondsSinceLastReceivedConfirmationFromSocket();
    if (silentMs <= kWriteConfirmationTimeoutMs)
        return;
    qDebug() << "[ODIcecastClient] No write confirmation from socket for" << silentMs << "so triggering reconnection";
    triggerReconnectionProcess();
}

void ODIcecastClient::logDebugInformation()
{
    if (!isBroadcasting())
        return;
    qDebug().noquote().nospace() << "[ODIcecastClient] Broadcasting: " << m_host << ":" << m_port << ". Sent "
                                 << m_bytesSent << " bytes.";
}

void ODIcecastClient::recv200Failed()
{
    qDebug() << "[ODIcecastClient] recv200Failed";
    if (isBroadcasting())
        return;
    if (m_reconnectionTimer) {
        // A server that accepts the connection but never answers would
        // otherwise keep the client "reconnecting" for ever: go on with the
        // next attempt of the schedule.
        triggerReconnectionProcess();
        return;
    }
    abort();
    emit statusChanged(QStringLiteral("failed"), 0);
}

void ODIcecastClient::handleNetworkReachabilityChanged(bool isConnected)
{
    if (isConnected)
        return;
    if (this->isConnected() && m_received200 && !m_reconnectionTimer)
        triggerReconnectionProcess();
}

void ODIcecastClient::triggerReconnectionProcess()
{
    qDebug() << "[ODIcecastClient] triggerReconnectionProcess";
    if (m_reconnectionTimer && m_reconnectionTimer->isActive()) {
        qDebug() << "[ODIcecastClient] Reconnecting timer already in progress, leaving.";
        return;
    }
    // The lost connection may still hold minutes of audio in the system's
    // buffer: sent on when the path returns, it would reach the server as
    // stale audio, or hold the mount against the new connection.
    abort(true);
    // The reply limit belonged to the connection just dropped; the next
    // attempt sets its own as it starts. Left running, it would end that
    // attempt early.
    m_recv200Timer->stop();
    clearReconnectionTimer();

    const int delay = nextReconnectionTimeInMilliseconds();
    qDebug().nospace() << "[ODIcecastClient] Will reconnect in: " << delay << "ms";
    m_reconnectionTimer = new QTimer(this);
    m_reconnectionTimer->setSingleShot(true);
    m_reconnectionTimer->setInterval(delay);
    connect(m_reconnectionTimer, &QTimer::timeout, this, &ODIcecastClient::reconnect);
    ++m_reconnectionAttempts;
    m_reconnectionTimer->start();
    emit statusChanged(QStringLiteral("waiting"), delay / 1000);
}

void ODIcecastClient::clearReconnectionTimer()
{
    qDebug() << "[ODIcecastClient] clearReconnectionTimer";
    if (!m_reconnectionTimer)
        return;
    m_reconnectionTimer->stop();
    delete m_reconnectionTimer;
    m_reconnectionTimer = nullptr;
}

void ODIcecastClient::close()
{
    qDebug() << "[ODIcecastClient] close";
    endAttempt();
    if (!m_socket)
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        // Nothing to finish sending. A close would only be noted for when
        // the connection is made: a connection that fails instead never
        // reports "disconnected", so the socket would stay open for good.
        dropSocket(false);
        return;
    }
    m_socket->flush();
    m_socket->close();
    forgetSocket();
}

void ODIcecastClient::abort(bool discardQueued)
{
    qDebug() << "[ODIcecastClient] abort";
    endAttempt();
    dropSocket(discardQueued);
}

void ODIcecastClient::endAttempt()
{
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_connectTimer->stop();
    m_addresses.clear();
}

void ODIcecastClient::dropSocket(bool discardQueued)
{
    if (!m_socket)
        return;
    const qintptr descriptor = m_socket->socketDescriptor();
    if (discardQueued && descriptor >= 0) {
        // No lingering: closing resets the connection and drops its queue.
        const linger reset = {1, 0};
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    m_socket->abort();
    forgetSocket();
}

void ODIcecastClient::forgetSocket()
{
    // The socket's own state notifications, queued while it was aborted or
    // closed, still arrive: they tell the client it is no longer connected.
    // Disconnecting drops everything it would say later.
    disconnect(m_socket, nullptr, this, nullptr);
    // A closing socket still writes out what it holds (the end of the
    // broadcast) before it goes; it stays the client's child until then.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        m_socket->deleteLater();
    else
        connect(m_socket, &QAbstractSocket::disconnected, m_socket, &QObject::deleteLater);
    m_socket = nullptr;
}

qint64 ODIcecastClient::bytesAcknowledgedByServer() const
{
#ifdef SIOCOUTQ
    if (!m_socket)
        return -1;
    const qintptr descriptor = m_socket->socketDescriptor();
    // Sent but not acknowledged, or not sent yet: what the system still holds.
    int heldBySystem = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &heldBySystem) != 0)
        return -1;
    return m_bytesHandedToSocket - m_socket->bytesToWrite() - heldBySystem;
#else
    return -1;
#endif
}

bool ODIcecastClient::noteAcknowledgement()
{
    const qint64 acknowledged = bytesAcknowledgedByServer();
    if (acknowledged < 0)
        return false;
    if (acknowledged > m_bytesAcknowledged) {
        m_bytesAcknowledged = acknowledged;
        m_lastWriteConfirmation = m_clock();
    }
    return true;
}
