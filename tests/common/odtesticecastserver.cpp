/*
 * Runs a real icecast2 process for one test, together with an in-process HTTP responder that
 * admits url-authenticated sources. start creates the responder once and keeps its port, picks a
 * free loopback port once, writes icecast.xml from the mounts and network settings, and then has
 * launch start the process and poll /admin/stats until the global counters appear, starting again
 * any process that died. Later starts and restarts reuse both ports. httpGet is the one client
 * used for the readiness check, for statistics and by tests, while signals suspend, resume,
 * terminate or kill the process. Mounts and setNetwork take effect only at the next start, because
 * the configuration is written there.
 */
#include "odtesticecastserver.h"

#include "odtestenvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QWaitCondition>
#include <QXmlStreamReader>

#include <atomic>
#include <csignal>
#include <unistd.h>

// Answers icecast's url authentication: every POST is admitted with the
// header icecast waits for. Runs its own event loop, so icecast is answered
// while the test's thread blocks (a process under test, a blocking wait).
class ODTestIcecastAuthResponder : public QThread
{
public:
    // quit ends the event loop that run entered, and wait joins the thread before the members it
    // reads go away; when run never reached exec, quit does nothing and wait simply joins.
    ~ODTestIcecastAuthResponder() override
    {
        quit();
        wait();
    }

    // Starts the thread and returns the port it listens on (0 on failure).
    quint16 listen(const QHostAddress& address)
    {
        // The lock is taken before start so that run publishes m_port and m_ready under it; wait
        // releases the mutex while sleeping, and the loop absorbs spurious wakeups.
        QMutexLocker locker(&m_mutex);
        m_address = address;
        start();
        while (!m_ready)
            m_readyCondition.wait(&m_mutex);
        return m_port;
    }

    // Atomic because the count is raised on the responder's thread and read on the test's thread.
    int requests() const { return m_requests.load(); }

protected:
    void run() override
    {
        // The server is created inside run, so it belongs to this thread and its signals are
        // handled by this thread's own loop; port 0 lets the system choose a free port.
        QTcpServer server;
        const bool listening = server.listen(m_address, 0);
        // With the server as context, the lambda runs on the responder's thread, and each
        // newConnection drains every pending socket.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                // Each connection has its own buffer on the heap, so partial reads can pile up; it
                // is freed when the socket is destroyed, and the socket deletes itself once
                // disconnected.
                auto* received = new QByteArray;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
                // A request can arrive in several pieces, so bytes are gathered until
                // requestComplete sees the whole header and body.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received, this] {
                    *received += socket->readAll();
                    if (!requestComplete(*received))
                        return;
                    received->clear();
                    ++m_requests;
                    // The icecast-auth-user header is what admits the source. Connection: close,
                    // followed by disconnectFromHost, ends each connection after a single answer.
                    socket->write("HTTP/1.1 200 OK\r\nicecast-auth-user: 1\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
        {
            // The port is published under the mutex, and listen is woken; a failed listen yields
            // port 0, after which run returns without a loop and the thread ends.
            QMutexLocker locker(&m_mutex);
            m_port = listening ? server.serverPort() : 0;
            m_ready = true;
            m_readyCondition.wakeAll();
        }
        if (listening)
            exec();
    }

private:
    // Finds the blank line that ends the header and reads the last Content-Length line
    // case-insensitively; a missing or non-numeric length counts as 0. For example, headerEnd 100
    // with Content-Length 20 is complete at 124 bytes: 100 header bytes, 4 bytes of CRLFCRLF and
    // 20 body bytes.
    static bool requestComplete(const QByteArray& received)
    {
        const int headerEnd = received.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        int contentLength = 0;
        for (const QByteArray& line : received.left(headerEnd).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-length:"))
                contentLength = trimmed.mid(int(qstrlen("content-length:"))).trimmed().toInt();
        }
        return received.size() >= headerEnd + 4 + contentLength;
    }

    // m_mutex and m_readyCondition carry the handshake between listen and run; m_address is
    // written before start and read by run.
    QMutex m_mutex;
    QHostAddress m_address;
    QWaitCondition m_readyCondition;
    bool m_ready = false;
    quint16 m_port = 0;
    std::atomic<int> m_requests{0};
};

namespace {
// toHtmlEscaped escapes <, >, & and the double quote, which is enough for XML text and for
// double-quoted attributes.
QString escapeXml(const QString& text)
{
    return text.toHtmlEscaped();
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// Icecast drops to nobody when started as root: it must reach its folder
// through every folder above it and write in it.
void openUpForIcecast(const QString& folder)
{
    // In Qt's permission flags, 0x7777 grants read, write and execute to owner, user, group and
    // other.
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    QDir dir(folder);
    // Each folder above the test folder, up to and including the root, gains execute for others so
    // that nobody can pass through it; the loop also ends when cdUp fails.
    while (dir.cdUp()) {
        const QString path = dir.absolutePath();
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOther);
        if (dir.isRoot())
            break;
    }
}
} // namespace

// The path is made absolute so that the paths written into icecast.xml and the process's working
// directory do not depend on the test's current directory; mkpath also creates missing parents.
ODTestIcecastServer::ODTestIcecastServer(const QString& folder)
    : m_folder(QDir(folder).absolutePath())
{
    QDir().mkpath(m_folder);
}

// Members are destroyed in reverse order, so m_process goes before m_responder, whose destructor
// then stops the responder thread.
ODTestIcecastServer::~ODTestIcecastServer()
{
    if (isRunning()) {
        resume();
        kill();
    }
}

void ODTestIcecastServer::addAdmittingMount(const QString& mount)
{
    // Mounts are read only by writeConfiguration, so a mount added later takes effect at the next
    // start or restart.
    m_mounts.append(Mount{mount, true});
}

void ODTestIcecastServer::addRefusingMount(const QString& mount)
{
    m_mounts.append(Mount{mount, false});
}

void ODTestIcecastServer::setNetwork(const QStringList& launcher, const QString& address,
                                     const QString& responderAddress)
{
    m_launcher = launcher;
    m_address = address;
    m_responderAddress = responderAddress;
}

// Slashes become underscores, so "/live" gives <folder>/dump_live.dump and "/a/b" gives
// dump_a_b.dump.
QString ODTestIcecastServer::dumpPath(const QString& mount) const
{
    QString name = mount;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(m_folder).filePath(QStringLiteral("dump") + name + QStringLiteral(".dump"));
}

// Empty when the dump was never written or cannot be read.
QByteArray ODTestIcecastServer::dump(const QString& mount) const
{
    QFile file(dumpPath(mount));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds icecast.xml from the template below and writes it atomically; it returns false only when
// the file cannot be opened or committed.
bool ODTestIcecastServer::writeConfiguration()
{
    QString mounts;
    for (const Mount& mount : m_mounts) {
        mounts += QStringLiteral("  <mount>\n    <mount-name>%1</mount-name>\n    <charset>UTF-8</charset>\n"
                                 "    <dump-file>%2</dump-file>\n")
                      .arg(escapeXml(mount.name), escapeXml(dumpPath(mount.name)));
        // m_responderPort is put into the url, so start must have created the responder before the
        // configuration is written.
        if (mount.admitting) {
            mounts += QStringLiteral("    <authentication type=\"url\">\n"
                                     "      <option name=\"stream_auth\" value=\"http://%1:%2/auth\"/>\n"
                                     "    </authentication>\n")
                          .arg(m_responderAddress)
                          .arg(m_responderPort);
        } else {
            mounts += QStringLiteral("    <password>%1</password>\n").arg(QLatin1String(kSourcePassword));
        }
        mounts += QStringLiteral("  </mount>\n");
    }
    // Only as root does icecast get a changeowner section that makes it drop to nobody:nogroup.
    const QString owner = runningAsRoot()
        ? QStringLiteral("<changeowner><user>nobody</user><group>nogroup</group></changeowner>")
        : QString();
    const QString logDir = QDir(m_folder).filePath(QStringLiteral("log"));
    QDir().mkpath(logDir);
    if (runningAsRoot()) {
        openUpForIcecast(m_folder);
        QFile::setPermissions(logDir, QFileDevice::Permissions(0x7777));
    }

    // In a network of its own, every address there is the server's.
    const QString bindAddress = m_launcher.isEmpty() ? m_address : QStringLiteral("0.0.0.0");
    // QString::arg fills the lowest remaining placeholders. The first call fills %1 to %3, the
    // second fills %4 with the port, and the third fills %5 to %8 in a single pass, so text such
    // as "%2" inside mounts is not substituted again. A new placeholder must keep this numbering
    // in step with the calls.
    const QString config = QStringLiteral(
        "<icecast>\n"
        "  <limits><clients>100</clients><sources>20</sources><source-timeout>10</source-timeout></limits>\n"
        "  <authentication>\n"
        "    <source-password>%1</source-password>\n"
        "    <admin-user>%2</admin-user><admin-password>%3</admin-password>\n"
        "  </authentication>\n"
        "  <hostname>127.0.0.1</hostname>\n"
        "  <listen-socket><port>%4</port><bind-address>%8</bind-address></listen-socket>\n"
        "%5"
        "  <fileserve>1</fileserve>\n"
        "  <paths>\n"
        "    <basedir>/usr/share/icecast2</basedir><logdir>%6</logdir>\n"
        "    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>\n"
        "  </paths>\n"
        "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>\n"
        "  <security><chroot>0</chroot>%7</security>\n"
        "</icecast>\n")
        .arg(QLatin1String(kSourcePassword), QLatin1String(kAdminUser), QLatin1String(kAdminPassword))
        .arg(m_port)
        .arg(mounts, escapeXml(logDir), owner, bindAddress);

    // QSaveFile writes to a temporary file and renames it on commit, so a config file that is
    // already there is replaced only by a complete new one.
    QSaveFile file(QDir(m_folder).filePath(QStringLiteral("icecast.xml")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(config.toUtf8());
    if (!file.commit())
        return false;
    // In Qt's flags, 0x6644 is read and write for owner and user and read for group and other, so
    // the config stays readable after icecast switches to nobody.
    if (runningAsRoot())
        QFile::setPermissions(file.fileName(), QFileDevice::Permissions(0x6644));
    return true;
}

// The responder is made once and kept, so its port stays valid in every configuration. m_port is
// chosen only while it is 0, so later starts reuse it. The method returns false when the responder
// cannot listen, no port is free, writing fails or launch gives up.
bool ODTestIcecastServer::start(int timeoutMs)
{
    if (!m_responder) {
        m_responder = std::make_unique<ODTestIcecastAuthResponder>();
        // Reached over a link that may go and come back: bound to no one address.
        m_responderPort = m_responder->listen(m_responderAddress == QLatin1String("127.0.0.1")
                                                  ? QHostAddress(QHostAddress::LocalHost)
                                                  : QHostAddress(QHostAddress::AnyIPv4));
        if (m_responderPort == 0)
            return false;
    }
    if (m_port == 0)
        m_port = ODTestEnvironment::freeLoopbackPort();
    if (m_port == 0 || !writeConfiguration())
        return false;
    return launch(timeoutMs);
}

// Each attempt starts a fresh QProcess and polls its statistics every 100 ms. When the process
// exits, or the deadline passes, it is killed, reaped and followed by a 200 ms pause, and the next
// attempt starts until the shared deadline expires. A process that fails to start at all ends the
// method at once.
bool ODTestIcecastServer::launch(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // Append keeps the output of every attempt and restart in one file.
        m_process->setStandardOutputFile(QDir(m_folder).filePath(QStringLiteral("icecast.out")), QIODevice::Append);
        m_process->setWorkingDirectory(m_folder);
        // takeFirst makes the launcher's first word the program, or icecast2 when there is none.
        // For example, {"nsenter", "--net=X"} runs nsenter with --net=X icecast2 -c <config>.
        QStringList command = m_launcher;
        command << QStringLiteral("icecast2") << QStringLiteral("-c")
                << QDir(m_folder).filePath(QStringLiteral("icecast.xml"));
        m_process->start(command.takeFirst(), command);
        if (!m_process->waitForStarted(10000))
            return false;
        // Until the port is free again after a stop, icecast exits at once.
        //
        //
        // Icecast accepts connections before its statistics thread has made
        // the global counters, and a client counted before then crashes it a
        // moment later (the count meets a counter that does not exist yet):
        // on a busy machine that thread starts late, and the server answered
        // a test's first request and died under it. The thread makes its
        // counters in one go, "listener_connections" last, in the queue the
        // clients' counts go through: once the statistics show that one,
        // every client counted so far met its counter and the server stays
        // up. One that died of an early request is started again.
        while (!deadline.hasExpired() && isRunning()) {
            QByteArray body;
            // Each probe waits up to one second and asks as admin, because /admin/stats needs the
            // admin credential.
            if (httpGet(QStringLiteral("/admin/stats"), &body, 1000, true) == 200
                && body.contains("<listener_connections>"))
                return true;
            QThread::msleep(100);
        }
        // Only a process still running when the deadline passed needs the kill; one that exited is
        // just reaped.
        if (isRunning())
            kill();
        m_process->waitForFinished(1000);
        QThread::msleep(200);
    }
    return false;
}

bool ODTestIcecastServer::isRunning() const
{
    // False before the first start, when there is no process yet.
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 ODTestIcecastServer::pid() const
{
    // 0 before the first start; the pid is that of the process QProcess started, which is the
    // launcher when one is set.
    return m_process ? m_process->processId() : 0;
}

void ODTestIcecastServer::kill()
{
    if (!isRunning())
        return;
    // Reaped for up to 10 s so the port and the process are gone before returning.
    m_process->kill();
    m_process->waitForFinished(10000);
}

// True when nothing runs; false when the process did not end within timeoutMs, in which case it is
// left running.
bool ODTestIcecastServer::terminate(int timeoutMs)
{
    if (!isRunning())
        return true;
    m_process->terminate();
    return m_process->waitForFinished(timeoutMs);
}

void ODTestIcecastServer::suspend()
{
    // Delivered to the started process's pid only.
    if (isRunning())
        ::kill(pid_t(pid()), SIGSTOP);
}

void ODTestIcecastServer::resume()
{
    if (isRunning())
        ::kill(pid_t(pid()), SIGCONT);
}

// The process is continued first, because a stopped process keeps SIGTERM pending. If terminate
// does not end it within the default 10 s, it is killed. start then reuses both ports, and launch
// retries while the old port is still held.
bool ODTestIcecastServer::restart(int timeoutMs)
{
    if (isRunning()) {
        resume();
        if (!terminate())
            kill();
    }
    return start(timeoutMs);
}

// HTTP/1.0 lets the server close the connection after its answer, so the reply is read until the
// peer closes. The timeout applies once to the connect and again to the read, so a call can take
// up to about twice timeoutMs.
int ODTestIcecastServer::httpGet(const QString& path, QByteArray* body, int timeoutMs, bool asAdmin) const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(m_address), m_port);
    if (!socket.waitForConnected(timeoutMs))
        return 0;
    QByteArray request = "GET " + path.toUtf8() + " HTTP/1.0\r\nHost: " + m_address.toUtf8() + "\r\n";
    if (asAdmin) {
        request += "Authorization: Basic "
            + (QByteArray(kAdminUser) + ':' + QByteArray(kAdminPassword)).toBase64() + "\r\n";
    }
    request += "\r\n";
    socket.write(request);
    QByteArray reply;
    QDeadlineTimer deadline(timeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // qMax keeps the wait at least 1 ms: a remaining time of 0 would not wait at all, and a
        // never-expiring deadline, whose remaining time is -1, would otherwise wait forever.
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        reply += socket.readAll();
    }
    // Bytes that arrived together with the close are picked up after the loop.
    reply += socket.readAll();
    if (socket.state() == QAbstractSocket::ConnectedState)
        return 0; // no complete answer in time (a stopped server)
    const int headerEnd = reply.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return 0;
    if (body)
        *body = reply.mid(headerEnd + 4);
    // "HTTP/1.0 200 OK" splits into three words, and the second gives 200; a status line of one
    // word gives 0.
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    return statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
}

// A source start element opens a section only when its mount attribute equals mount.
// readElementText with IncludeChildElements consumes each field element together with its
// children, so nested elements do not become fields of their own; a repeated field name keeps its
// last value.
QMap<QString, QString> ODTestIcecastServer::sourceStats(const QString& mount) const
{
    QMap<QString, QString> fields;
    QByteArray body;
    if (httpGet(QStringLiteral("/admin/stats"), &body, 3000, true) != 200)
        return fields;
    QXmlStreamReader xml(body);
    bool inMount = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("source")) {
                inMount = xml.attributes().value(QStringLiteral("mount")) == mount;
            } else if (inMount) {
                const QString name = xml.name().toString();
                fields.insert(name, xml.readElementText(QXmlStreamReader::IncludeChildElements));
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("source")) {
            inMount = false;
        }
    }
    return fields;
}

bool ODTestIcecastServer::waitForSource(const QString& mount, int timeoutMs)
{
    // qWaitFor processes events between polls, and each poll is a blocking request of up to 3 s,
    // so the wait can run past timeoutMs.
    return QTest::qWaitFor([&] { return !sourceStats(mount).isEmpty(); }, timeoutMs);
}

int ODTestIcecastServer::authenticationRequests() const
{
    // 0 before the first start, when there is no responder yet.
    return m_responder ? m_responder->requests() : 0;
}

QString ODTestIcecastServer::errorLog() const
{
    // The log folder written into the configuration, plus the errorlog name error.log.
    QFile file(QDir(m_folder).filePath(QStringLiteral("log/error.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
