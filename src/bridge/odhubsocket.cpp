/*
 * Wraps a QWebSocket for QML, with a cap on incoming frame and message size. The socket is made in
 * componentComplete, after QML has set url and active. A connection opens only when the component
 * is complete, active is true and the url is valid. Socket states are mapped onto Status.
 * setStatus clears the error text for any status but Error, so error text is set before the
 * status.
 */
#include "bridge/odhubsocket.h"

#include <QDebug>
#include <QQmlEngine>

ODHubSocket::ODHubSocket(QObject* parent)
    : QObject(parent)
{
}

ODHubSocket::~ODHubSocket() = default;

void ODHubSocket::registerType()
{
    qmlRegisterType<ODHubSocket>("Ondelo", 1, 0, "HubSocket");
}

void ODHubSocket::componentComplete()
{
    // Made here, not in the constructor. Until now m_socket is null: setUrl checks it and
    // setActive returns early.
    m_socket = std::make_unique<QWebSocket>();
    m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaxIncomingBytes));
    m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingBytes));
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &ODHubSocket::textMessageReceived);
    connect(m_socket.get(), &QWebSocket::stateChanged, this, &ODHubSocket::stateChanged);
    connect(m_socket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                // The text is set first: setStatus(Error) keeps it, while any other status would
                // clear it.
                setErrorString(m_socket->errorString());
                setStatus(Error);
            });
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
        const QWebSocketProtocol::CloseCode code = m_socket->closeCode();
        // Other close codes are not logged here.
        if (code == QWebSocketProtocol::CloseCodeTooMuchData)
            qWarning().noquote().nospace() << "[HubSocket] closed the connection: a frame or message above "
                                           << kMaxIncomingBytes << " bytes (" << m_socket->closeReason() << ")";
    });
    // Set before open(), so that first call passes its check.
    m_completed = true;
    open();
}

void ODHubSocket::open()
{
    if (m_completed && m_active && m_url.isValid())
        m_socket->open(m_url);
}

void ODHubSocket::setUrl(const QUrl& url)
{
    if (m_url == url)
        return;
    // Only an open connection is closed here; open() below then connects to the new url.
    if (m_socket && m_status == Open)
        m_socket->close();
    m_url = url;
    emit urlChanged();
    open();
}

void ODHubSocket::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged(m_active);
    // The flag is stored even before completion, and componentComplete's open() then reads it.
    if (!m_completed)
        return;
    if (m_active)
        open();
    else
        m_socket->close();
}

qint64 ODHubSocket::sendTextMessage(const QString& message)
{
    if (m_status != Open) {
        setErrorString(tr("Messages can only be sent when the socket is open."));
        setStatus(Error);
        // Nothing is sent, so 0 bytes.
        return 0;
    }
    return m_socket->sendTextMessage(message);
}

void ODHubSocket::stateChanged(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState:
        setStatus(Closed);
        break;
    case QAbstractSocket::ConnectedState:
        setStatus(Open);
        break;
    case QAbstractSocket::ClosingState:
        setStatus(Closing);
        break;
    // Any other state, such as host lookup or connecting, becomes Connecting.
    default:
        setStatus(Connecting);
        break;
    }
}

void ODHubSocket::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    // Cleared before statusChanged, so handlers never see the new status with an earlier error.
    if (status != Error)
        setErrorString(QString());
    emit statusChanged(m_status);
}

void ODHubSocket::setErrorString(const QString& errorString)
{
    if (m_errorString == errorString)
        return;
    m_errorString = errorString;
    emit errorStringChanged(m_errorString);
}
