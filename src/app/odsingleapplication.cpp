#include "odsingleapplication.h"

#include <QDataStream>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include "app/odprivatefile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A message is a 32-bit big-endian length followed by that many bytes of
// UTF-8; the primary answers one acknowledgement byte once it has handled it.
constexpr char kAck = '\x06';
// Anything longer is not one of ours; the connection is dropped.
constexpr quint32 kMaxMessageBytes = 64 * 1024;
// How long a starting process waits between two attempts to reach a primary
// that holds the lock but is not listening yet.
constexpr int kRetryIntervalMs = 50;
// A local socket's path must fit sockaddr_un's sun_path with its final NUL.
constexpr int kMaxSocketPathBytes = int(sizeof(sockaddr_un::sun_path)) - 1;

} // namespace

ODSingleApplication::ODSingleApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    QString name = applicationName();
    if (name.isEmpty())
        name = QStringLiteral("application");
    m_id = QStringLiteral("%1-%2").arg(name, QString::number(::getuid()));
}

ODSingleApplication::~ODSingleApplication()
{
    if (m_folderDescriptor >= 0)
        ::close(m_folderDescriptor);
}

QString ODSingleApplication::id() const
{
    return m_id;
}

QString ODSingleApplication::instanceFolder()
{
    if (m_folderChosen)
        return m_folder;
    m_folderChosen = true;
    // Lock and socket go where no other user can put a lock or socket of
    // theirs in their place and pass for a running instance, or take the
    // name first and leave every start unguarded.
    m_folder = odUsersPrivateFolder();
    if (m_folder.isEmpty())
        qWarning() << "[ODSingleApplication] starting without looking for a running instance";
    return m_folder;
}

QString ODSingleApplication::serverName()
{
    const QString folder = instanceFolder();
    const QString name = m_id + QStringLiteral(".socket");
    const QString path = QDir(folder).filePath(name);
    if (QFile::encodeName(path).size() <= kMaxSocketPathBytes)
        return path;
    // A folder deep in a long home: the socket is reached through a
    // descriptor of the folder itself, a short path that still ends in the
    // same folder of the user's own (never a name in a shared folder, nor an
    // abstract socket, which anyone could take first).
    if (m_folderDescriptor < 0) {
        m_folderDescriptor = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        qDebug().noquote().nospace() << "[ODSingleApplication] " << path
                                     << " is too long for a local socket; reached through the folder's descriptor";
    }
    if (m_folderDescriptor < 0) {
        qWarning().noquote().nospace() << "[ODSingleApplication] cannot open " << folder << " for the local socket";
        return path;
    }
    return QStringLiteral("/proc/self/fd/%1/%2").arg(m_folderDescriptor).arg(name);
}

bool ODSingleApplication::tryBecomePrimary()
{
    if (m_primary)
        return true;
    if (instanceFolder().isEmpty()) {
        m_primary = true;
        return true;
    }
    if (!m_lock) {
        m_lock = std::make_unique<QLockFile>(QDir(instanceFolder()).filePath(m_id + QStringLiteral(".lock")));
        // Never stale by age: a primary that has run for days still holds it.
        // A dead owner is still recognised by its process id.
        m_lock->setStaleLockTime(0);
    }
    if (!m_lock->tryLock(0))
        return false;

    m_primary = true;
    const QString serverName = this->serverName();
    // A killed primary leaves its socket file behind.
    QLocalServer::removeServer(serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverName)) {
        qWarning().noquote().nospace() << "[ODSingleApplication] cannot listen on " << serverName << ": "
                                       << m_server->errorString();
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, &ODSingleApplication::handleNewConnection);
    return true;
}

bool ODSingleApplication::isRunning()
{
    return !tryBecomePrimary();
}

bool ODSingleApplication::sendMessage(const QString& message, int timeout)
{
    QDeadlineTimer deadline(timeout);

    while (!tryBecomePrimary()) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(int(qMax<qint64>(0, deadline.remainingTime())))) {
            const QByteArray payload = message.toUtf8();
            QByteArray frame;
            QDataStream(&frame, QIODevice::WriteOnly) << quint32(payload.size());
            frame += payload;
            socket.write(frame);
            while (socket.bytesToWrite() > 0 && !deadline.hasExpired())
                socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime())));
            while (!deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState
                   && socket.bytesAvailable() < 1) {
                socket.waitForReadyRead(int(qMax<qint64>(0, deadline.remainingTime())));
            }
            char ack = 0;
            if (socket.bytesAvailable() > 0 && socket.getChar(&ack) && ack == kAck)
                return true;
            // The whole frame sits in the primary's socket, which is still
            // open: a primary whose event loop is busy (loading its window,
            // probing sound devices on a loaded machine) reads it when it gets
            // there. Starting anyway would put a second instance on the same
            // database and devices.
            if (socket.bytesToWrite() == 0 && socket.bytesAvailable() == 0
                && socket.state() == QLocalSocket::ConnectedState && deadline.hasExpired()) {
                qWarning().noquote() << "[ODSingleApplication] the running instance has not answered yet; "
                                        "the message waits in its socket";
                return true;
            }
            // Reached the socket but got no answer: the primary is busy or
            // dying. Go round again while time is left; if it died, its lock
            // is now stale and this process takes over.
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(quint64(qMin<qint64>(kRetryIntervalMs, deadline.remainingTime())));
    }
    return false;
}

void ODSingleApplication::handleNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { handleClientData(socket); });
        if (socket->bytesAvailable() > 0)
            handleClientData(socket);
    }
}

void ODSingleApplication::handleClientData(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < qint64(sizeof(quint32)))
        return;
    quint32 length = 0;
    {
        const QByteArray header = socket->peek(sizeof(quint32));
        QDataStream(header) >> length;
    }
    if (length > kMaxMessageBytes) {
        qWarning().nospace() << "[ODSingleApplication] dropping a message of " << length << " bytes";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof(quint32) + length))
        return;
    socket->read(sizeof(quint32));
    const QString message = QString::fromUtf8(socket->read(length));
    emit messageReceived(message);
    socket->putChar(kAck);
    socket->flush();
    socket->disconnectFromServer();
}
