#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QtWebSockets/QWebSocket>

#include <memory>

// The push hub's connection as QML sees it: QtWebSockets' WebSocket item
// (url, active, status with the same values, errorString, sendTextMessage,
// textMessageReceived) with a bound on what comes in. A frame or message
// above kMaxIncomingBytes closes the connection (close code 1009) before it
// is held, and the client reconnects as after any unexpected close; the
// hub's frames are small JSON texts.
class ODHubSocket : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // As QtWebSockets' WebSocket.Status.
    enum Status { Connecting = 0, Open = 1, Closing = 2, Closed = 3, Error = 4 };
    Q_ENUM(Status)

    static constexpr qint64 kMaxIncomingBytes = 1024 * 1024;

    explicit ODHubSocket(QObject* parent = nullptr);
    ~ODHubSocket() override;

    // As "Ondelo" 1.0 HubSocket, for every engine that loads the hub client.
    static void registerType();

    QUrl url() const { return m_url; }
    void setUrl(const QUrl& url);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    Status status() const { return m_status; }
    QString errorString() const { return m_errorString; }

    Q_INVOKABLE qint64 sendTextMessage(const QString& message);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void urlChanged();
    void activeChanged(bool isActive);
    void statusChanged(ODHubSocket::Status status);
    void errorStringChanged(const QString& errorString);
    void textMessageReceived(const QString& message);

private:
    void open();
    void setStatus(Status status);
    void setErrorString(const QString& errorString);
    void stateChanged(QAbstractSocket::SocketState state);

    std::unique_ptr<QWebSocket> m_socket;
    QUrl m_url;
    bool m_active = false;
    bool m_completed = false;
    Status m_status = Closed;
    QString m_errorString;
};
