// The streaming-server client against servers of the test's own: the exact
// request, how reply lines are read, when audio may be written, the
// reconnection schedule and its triggers. The cases that wait for the
// client's 10 s limits are in tst_odicecastclient_timeouts; the real icecast2
// cases in tst_odicecastclient_icecast.

#include "app/ondelosettings.h"
#include "common/odownhostsfile.h"
#include "odicecastclienttestrig.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>

// A name that Qt's proxy rules know nothing about (it is neither
// "localhost" nor a loop-back address) and that reaches the test's servers:
// main() gives it 127.0.0.1 for the whole process.
const QString kServerName = QStringLiteral("direct.ondelo.test");

// The application object relays the reachability monitor's reports under
// this signal; the client finds it on whatever application it runs in.
class ReachabilityApplication : public QCoreApplication
{
    Q_OBJECT

public:
    using QCoreApplication::QCoreApplication;

signals:
    void networkReachabilityChanged(bool isConnected);
};

namespace {
QByteArray expectedRequest(const QString& mount, quint16 port, const QString& mimeType, const QString& title,
                           const QString& genre)
{
    const QString text = QStringLiteral("SOURCE ") + mount + QStringLiteral(" HTTP/1.1\r\n")
        + QStringLiteral("User-Agent: ") + OndeloSettings().getUserAgent() + QStringLiteral("\r\n")
        + QStringLiteral("Host: 127.0.0.1:") + QString::number(port) + QStringLiteral("\r\n")
        + QStringLiteral("Content-Type: ") + mimeType + QStringLiteral("\r\n")
        + QStringLiteral("Authorization: Basic Qk7xZp2LmW9vTn4sHa8eRc==\r\n")
        + QStringLiteral("ice-name: ") + title + QStringLiteral("\r\n")
        + QStringLiteral("ice-genre: ") + genre + QStringLiteral("\r\n")
        + QStringLiteral("ice-audio-info: ice-samplerate=44100;ice-bitrate=96;ice-channels=2\r\n")
        + QStringLiteral("\r\n");
    return text.toUtf8();
}

// An HTTP proxy of the test's own: keeps the target of each CONNECT request
// as it was asked for, and tunnels every one to the test's server, whatever
// name it gives.
class TunnellingProxy
{
public:
    explicit TunnellingProxy(quint16 serverPort)
        : m_serverPort(serverPort)
    {
        QObject::connect(&m_listener, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* client = m_listener.nextPendingConnection())
                tunnel(client);
        });
    }

    bool listen() { return m_listener.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_listener.serverPort(); }
    QStringList targets() const { return m_targets; }

private:
    void tunnel(QTcpSocket* client)
    {
        auto* server = new QTcpSocket(client);
        auto request = std::make_shared<QByteArray>();
        QObject::connect(client, &QTcpSocket::readyRead, [this, client, server, request] {
            if (server->state() == QAbstractSocket::ConnectedState) {
                server->write(client->readAll());
                return;
            }
            *request += client->readAll();
            const int end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // "CONNECT host:port HTTP/1.1"
            m_targets << QString::fromLatin1(request->left(request->indexOf("\r\n")).split(' ').value(1));
            server->connectToHost(QHostAddress::LocalHost, m_serverPort);
            if (!server->waitForConnected(5000)) {
                client->abort();
                return;
            }
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            server->write(request->mid(end + 4));
        });
        QObject::connect(server, &QTcpSocket::readyRead, [client, server] { client->write(server->readAll()); });
        QObject::connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
        QObject::connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    }

    QTcpServer m_listener;
    quint16 m_serverPort;
    QStringList m_targets;
};
} // namespace

class TestODIcecastClient : public QObject
{
    Q_OBJECT

public:
    explicit TestODIcecastClient(const ODOwnHostsFile& hosts)
        : m_hosts(hosts)
    {
    }

private slots:
    void requestBytes_data();
    void requestBytes();
    void onlyOneReplyLinePerNotification();
    void audioIsWrittenOnlyOnceTheServerAccepted();
    void reconnectionDelays_data();
    void reconnectionDelays();
    void lostConnectionReconnectsAndResetsTheSchedule();
    void secondTriggerWhileWaitingChangesNothing();
    void networkReachability();
    void writeConfirmationLimit_data();
    void writeConfirmationLimit();
    void refusedFirstConnectionFails();
    void hostWithoutAddressFails_data();
    void hostWithoutAddressFails();
    void controlCharactersInTheAddressAreRefused_data();
    void controlCharactersInTheAddressAreRefused();
    void stopEndsTheBroadcastForGood();
    void proxyConfiguration_data();
    void proxyConfiguration();

private:
    const ODOwnHostsFile& m_hosts;
};

void TestODIcecastClient::requestBytes_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QString>("sentTitle");
    QTest::addColumn<QString>("sentGenre");

    QTest::newRow("AAC broadcast") << "/live" << "audio/aacp" << "Morning show" << "Talk" << "Morning show" << "Talk";
    const QString title = QStringLiteral("Café ☕ Ünïcode – 東京");
    const QString genre = QStringLiteral("Musique & Débats");
    QTest::newRow("non-ASCII title and genre") << "/b1f3c2" << "audio/mpeg" << title << genre << title << genre;
    QTest::newRow("placeholders stay as typed")
        << "/live%1" << "audio/aacp" << "100%1 live %2" << "a%1b" << "100%1 live %2" << "a%1b";
    QTest::newRow("empty title and genre") << "/live" << "audio/mpeg" << "" << "" << "" << "";
    // A pasted line break must not end the header and smuggle in one of its own.
    QTest::newRow("line breaks flattened") << "/live" << "audio/aacp" << "Night\r\nice-public: 1" << "Jazz\nBlues"
                                           << "Night  ice-public: 1" << "Jazz Blues";
    // Any other control character would make the server drop the request.
    QTest::newRow("other control characters left out")
        << "/live" << "audio/aacp" << QStringLiteral("Late ") + QChar(0) + QStringLiteral("night\tshow\a\x7f") + QChar(0x85)
        << QStringLiteral("Talk\x1b[0m") << "Late nightshow" << "Talk[0m";
}

void TestODIcecastClient::requestBytes()
{
    QFETCH(QString, mount);
    QFETCH(QString, mimeType);
    QFETCH(QString, title);
    QFETCH(QString, genre);
    QFETCH(QString, sentTitle);
    QFETCH(QString, sentGenre);

    // The bytes are UTF-8 whatever the locale the program was started under.
    QTextCodec* const localeCodec = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const auto restoreCodec = qScopeGuard([localeCodec] { QTextCodec::setCodecForLocale(localeCodec); });

    ODIcecastClientTestRig rig(ODIcecastClientTestRig::kNoReply);
    QVERIFY(rig.server.listen());
    rig.client.setMimeType(mimeType);
    rig.client.setBroadcastTitle(title);
    rig.client.setBroadcastGenre(genre);
    rig.client.start(rig.host(), rig.server.port(), mount);
    QVERIFY(rig.server.waitForRequest(0, 10000));

    QCOMPARE(rig.server.received(0), expectedRequest(mount, rig.server.port(), mimeType, sentTitle, sentGenre));
    QTRY_COMPARE(rig.client.bytesSent(), qint64(rig.server.received(0).size()));
    const QStringList expectedLines = {
        QStringLiteral("[ODIcecastClient] Creating new instance"),
        QStringLiteral("[ODIcecastClient] mimeType: ") + mimeType,
        QStringLiteral("[ODIcecastClient] broadcastTitle: ") + title,
        QStringLiteral("[ODIcecastClient] broadcastGenre: ") + genre,
        QStringLiteral("[ODIcecastClient] start(127.0.0.1,%1,%2)").arg(rig.server.port()).arg(mount),
        QStringLiteral("[ODIcecastClient] connect: 127.0.0.1:%1").arg(rig.server.port()),
        QStringLiteral("[ODIcecastClient] Trying 127.0.0.1"),
        QStringLiteral("[ODIcecastClient] connected"),
        QStringLiteral("[ODIcecastClient] sendHeaders"),
    };
    for (const QString& line : expectedLines)
        QVERIFY2(rig.log.count(line) == 1, qPrintable(line + "\n" + rig.log.lines().join('\n')));
    QCOMPARE(rig.statuses.size(), 0);
}

void TestODIcecastClient::onlyOneReplyLinePerNotification()
{
    // A packet holding two lines: only the first is read until new data comes.
    ODIcecastClientTestRig rig("X-Note: first\r\nHTTP/1.0 200 OK\r\n");
    QVERIFY(rig.start());
    QVERIFY(rig.log.waitFor(QStringLiteral("[ODIcecastClient] readyRead"), 10000));
    QTest::qWait(300);
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] readyRead")), 1);
    QCOMPARE(rig.statuses.size(), 0);
    QVERIFY(!rig.client.canBroadcast());

    rig.server.send(0, "\r\n");
    QVERIFY(rig.statuses.waitForCount(1, 10000));
    QCOMPARE(rig.statuses.texts(), QStringList{"connected"});
    QVERIFY(rig.client.isBroadcasting());
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] received 200 OK response")), 1);
}

void TestODIcecastClient::audioIsWrittenOnlyOnceTheServerAccepted()
{
    ODIcecastClientTestRig rig(ODIcecastClientTestRig::kNoReply);
    QCOMPARE(rig.write("before start"), -1);
    QVERIFY(rig.start());
    QVERIFY(rig.server.waitForRequest(0, 10000));
    QCOMPARE(rig.write("before the reply"), -1);
    QVERIFY(!rig.client.canBroadcast());

    rig.server.send(0, "HTTP/1.0 200 OK\r\n\r\n");
    QVERIFY(rig.statuses.waitForCount(1, 10000));
    QCOMPARE(rig.write("frame-1|"), 8);
    QCOMPARE(rig.write("frame-2|"), 8);
    QVERIFY(QTest::qWaitFor([&] { return rig.server.receivedAfterRequest(0).size() >= 16; }, 10000));
    QCOMPARE(rig.server.receivedAfterRequest(0), QByteArray("frame-1|frame-2|"));
    QTRY_COMPARE(rig.client.bytesSent(), qint64(rig.server.received(0).size()));

    rig.client.logDebugInformation();
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] Broadcasting: 127.0.0.1:%1. Sent %2 bytes.")
                               .arg(rig.server.port())
                               .arg(rig.server.received(0).size())),
             1);

    // While a reconnection is pending nothing is queued for later.
    rig.client.handleNetworkReachabilityChanged(false);
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2"}));
    QCOMPARE(rig.write("while waiting"), -1);
    QVERIFY(rig.server.waitForConnections(2, 10000));
    QVERIFY(rig.server.waitForRequest(1, 10000));
    QCOMPARE(rig.write("before the second reply"), -1);
    QCOMPARE(rig.server.receivedAfterRequest(0), QByteArray("frame-1|frame-2|"));
    QCOMPARE(rig.server.receivedAfterRequest(1), QByteArray());
}

void TestODIcecastClient::reconnectionDelays_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("delayMs");

    for (int attempts = 0; attempts <= 12; ++attempts) {
        const int delay = attempts < 3 ? 2000 : attempts < 10 ? 5000 : 15000;
        QTest::addRow("attempt %d", attempts) << attempts << delay;
    }
}

void TestODIcecastClient::reconnectionDelays()
{
    QFETCH(int, attempts);
    QFETCH(int, delayMs);
    QCOMPARE(ODIcecastClient::reconnectionDelayMilliseconds(attempts), delayMs);
}

void TestODIcecastClient::lostConnectionReconnectsAndResetsTheSchedule()
{
    ODIcecastClientTestRig rig;
    QVERIFY(rig.startBroadcasting());
    QCOMPARE(rig.client.nextReconnectionTimeInMilliseconds(), 2000);

    // The server goes away: "waiting" 2 at once, a new attempt about 2 s later.
    rig.server.disconnectClient(0);
    QVERIFY(rig.statuses.waitForCount(4, 20000));
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2", "reconnecting", "connected"}));
    QVERIFY2(rig.statuses.at(2).atMs - rig.statuses.at(1).atMs >= 1800,
             qPrintable(QString::number(rig.statuses.at(2).atMs - rig.statuses.at(1).atMs)));
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] Error after a connection already done, calling "
                                          "triggerReconnectionProcess()")),
             1);
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] Will reconnect in: 2000ms")), 1);
    QCOMPARE(rig.server.connectionCount(), 2);
    QCOMPARE(rig.server.received(1), rig.server.received(0));

    // "200 OK" started the schedule again.
    QCOMPARE(rig.client.nextReconnectionTimeInMilliseconds(), 2000);
    rig.server.disconnectClient(1);
    QVERIFY(rig.statuses.waitForCount(5, 10000));
    QCOMPARE(rig.statuses.texts().last(), QStringLiteral("waiting 2"));
}

void TestODIcecastClient::secondTriggerWhileWaitingChangesNothing()
{
    ODIcecastClientTestRig rig;
    QVERIFY(rig.startBroadcasting());
    rig.client.handleNetworkReachabilityChanged(false);
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2"}));

    // Socket errors arriving late, while the timer runs.
    rig.client.handleError(QAbstractSocket::RemoteHostClosedError);
    rig.client.handleError(QAbstractSocket::NetworkError);
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] Reconnecting timer already in progress, leaving.")), 2);
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2"}));

    // The one timer fires once.
    QVERIFY(rig.statuses.waitForCount(4, 20000));
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2", "reconnecting", "connected"}));
    QCOMPARE(rig.server.connectionCount(), 2);
}

void TestODIcecastClient::networkReachability()
{
    auto* application = qobject_cast<ReachabilityApplication*>(QCoreApplication::instance());
    QVERIFY(application);
    ODIcecastClientTestRig rig(ODIcecastClientTestRig::kNoReply);

    // Before the server accepted, a lost network is left to the socket.
    QVERIFY(rig.start());
    QVERIFY(rig.server.waitForRequest(0, 10000));
    emit application->networkReachabilityChanged(false);
    QTest::qWait(200);
    QCOMPARE(rig.statuses.size(), 0);

    rig.server.send(0, "HTTP/1.0 200 OK\r\n\r\n");
    QVERIFY(rig.statuses.waitForCount(1, 10000));
    // A network coming back changes nothing; losing it reconnects. The report
    // comes from the application's thread, queued.
    emit application->networkReachabilityChanged(true);
    QTest::qWait(200);
    QCOMPARE(rig.statuses.size(), 1);
    emit application->networkReachabilityChanged(false);
    QCOMPARE(rig.statuses.size(), 1);
    QVERIFY(rig.statuses.waitForCount(2, 10000));
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2"}));
    emit application->networkReachabilityChanged(false);
    QTest::qWait(200);
    QCOMPARE(rig.statuses.size(), 2);
}

void TestODIcecastClient::writeConfirmationLimit_data()
{
    QTest::addColumn<qint64>("silentMs");
    QTest::addColumn<bool>("reconnects");

    QTest::newRow("9999 ms") << qint64(9999) << false;
    QTest::newRow("exactly 10000 ms") << qint64(10000) << false;
    QTest::newRow("10001 ms") << qint64(10001) << true;
    QTest::newRow("a minute") << qint64(60000) << true;
}

void TestODIcecastClient::writeConfirmationLimit()
{
    QFETCH(qint64, silentMs);
    QFETCH(bool, reconnects);

    ODIcecastClientTestRig rig;
    qint64 now = 1700000000000;
    rig.client.setClock([&now] { return now; });
    QVERIFY(rig.startBroadcasting());
    QTRY_VERIFY(rig.client.bytesSent() > 0);

    now += silentMs;
    rig.client.checkConnectionState();
    QCOMPARE(rig.client.millisecondsSinceLastReceivedConfirmationFromSocket(), silentMs);
    const QString line = QStringLiteral("[ODIcecastClient] No write confirmation from socket for %1 so triggering "
                                        "reconnection")
                             .arg(silentMs);
    QCOMPARE(rig.log.count(line), reconnects ? 1 : 0);
    const QStringList expected = reconnects ? QStringList{"connected", "waiting 2"} : QStringList{"connected"};
    QCOMPARE(rig.statuses.texts(), expected);
    QCOMPARE(rig.write("next chunk"), reconnects ? -1 : 10);
}

void TestODIcecastClient::refusedFirstConnectionFails()
{
    ODIcecastClientTestRig rig;
    // Nothing listens there any more.
    quint16 closedPort = 0;
    {
        ODTestSourceServer gone;
        QVERIFY(gone.listen());
        closedPort = gone.port();
    }
    rig.client.start(rig.host(), closedPort, rig.mount());
    QVERIFY(rig.statuses.waitForCount(1, 10000));
    QTest::qWait(500);
    QCOMPARE(rig.statuses.texts(), QStringList{"failed"});
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] This was the first connection and it failed")), 1);
    QVERIFY(!rig.client.isConnected());
}

void TestODIcecastClient::hostWithoutAddressFails_data()
{
    QTest::addColumn<QString>("host");

    QTest::newRow("name that does not exist") << "stream.invalid";
    QTest::newRow("no name at all") << "";
}

void TestODIcecastClient::hostWithoutAddressFails()
{
    // The look-up gives nothing to connect to: a first connection fails, as
    // one that is refused does.
    QFETCH(QString, host);
    ODIcecastClientTestRig rig;
    QVERIFY(rig.server.listen());
    rig.client.start(host, rig.server.port(), rig.mount());
    QVERIFY(rig.statuses.waitForCount(1, 30000));
    QTest::qWait(500);
    QCOMPARE(rig.statuses.texts(), QStringList{"failed"});
    QCOMPARE(rig.log.count(QStringLiteral("[ODIcecastClient] This was the first connection and it failed")), 1);
    QVERIFY(!rig.client.isConnected());
    QCOMPARE(rig.server.connectionCount(), 0);
}

void TestODIcecastClient::controlCharactersInTheAddressAreRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("mount");

    const QString host = ODIcecastClientTestRig::host();
    QTest::newRow("header injected through the mount") << host << "/live\r\nX-Evil: 1";
    QTest::newRow("line feed alone in the mount") << host << "/live\nX-Evil: 1";
    QTest::newRow("carriage return at the end of the mount") << host << "/live\r";
    QTest::newRow("NUL in the mount") << host << QStringLiteral("/live") + QChar(0) + QStringLiteral("x");
    QTest::newRow("tab in the mount") << host << "/li\tve";
    QTest::newRow("DEL in the mount") << host << "/live\x7f";
    QTest::newRow("C1 control in the mount") << host << QStringLiteral("/live") + QChar(0x85);
    QTest::newRow("header injected through the host") << host + "\r\nX-Evil: 1" << "/live";
}

// Nothing reaches the server: no connection, so no request line to break.
// The refusal is answered as a failed first connection is, from the event
// loop, so the caller hears it after start has returned.
void TestODIcecastClient::controlCharactersInTheAddressAreRefused()
{
    QFETCH(QString, host);
    QFETCH(QString, mount);

    ODIcecastClientTestRig rig;
    QVERIFY(rig.server.listen());
    rig.client.start(host, rig.server.port(), mount);
    QCOMPARE(rig.statuses.size(), 0);
    QVERIFY(rig.statuses.waitForCount(1, 10000));
    QVERIFY(!rig.server.waitForConnections(1, 1000));
    QCOMPARE(rig.statuses.texts(), QStringList{"failed"});
    QVERIFY(rig.log.contains(QStringLiteral("[ODIcecastClient] Refusing to connect: a control character")));
    QVERIFY(!rig.client.isConnected());
    QCOMPARE(rig.write("audio"), -1);
}

void TestODIcecastClient::stopEndsTheBroadcastForGood()
{
    ODIcecastClientTestRig rig;
    QVERIFY(rig.startBroadcasting());
    // More than the socket hands to the system at once: the end of the
    // broadcast is still queued in the client when it stops.
    QByteArray ending(8 * 1024 * 1024, 'x');
    ending += "last words";
    QCOMPARE(rig.write(ending), qlonglong(ending.size()));

    rig.client.stop();
    // The socket's closing state arrives queued, like every notification.
    QTRY_VERIFY(!rig.client.isBroadcasting());
    QVERIFY(QTest::qWaitFor([&] { return rig.server.receivedAfterRequest(0).size() >= ending.size(); }, 20000));
    QVERIFY(rig.server.receivedAfterRequest(0) == ending);
    QCOMPARE(rig.write("after stop"), -1);
    rig.client.handleNetworkReachabilityChanged(false);
    rig.client.checkConnectionState();
    QTest::qWait(2500);
    QCOMPARE(rig.statuses.texts(), QStringList{"connected"});
    QCOMPARE(rig.server.connectionCount(), 1);
}

void TestODIcecastClient::proxyConfiguration_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QString>("host");

    // The host name the system's proxy rules are written for (they may
    // exempt it, or leave its look-up to the proxy) must reach them as it is.
    QTest::newRow("application proxy") << "application" << "stream.ondelo.test";
    QTest::newRow("system configuration with http_proxy") << "system" << "stream.ondelo.test";
    // Qt itself never sends "localhost" or a loop-back address through a
    // proxy: only a name of its own shows whether the exemption is heeded.
    QTest::newRow("system configuration with no_proxy naming the host") << "system, exempt" << kServerName;
    QTest::newRow("no proxy") << "none" << kServerName;
}

void TestODIcecastClient::proxyConfiguration()
{
    QFETCH(QString, configuration);
    QFETCH(QString, host);

    if (host == kServerName && !m_hosts.isValid())
        QSKIP(qPrintable(QStringLiteral("needs a mount namespace of its own (run as root): ") + m_hosts.errorString()));
    if (host == kServerName)
        QCOMPARE(QHostInfo::fromName(host).addresses(), QList<QHostAddress>{QHostAddress::LocalHost});
    ODIcecastClientTestRig rig;
    QVERIFY(rig.server.listen());
    TunnellingProxy proxy(rig.server.port());
    QVERIFY(proxy.listen());
    const auto restoreProxy = qScopeGuard([] {
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
        // Also ends the system configuration.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    });
    if (configuration == QLatin1String("application")) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    } else if (configuration.startsWith(QLatin1String("system"))) {
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toLatin1());
        if (configuration.endsWith(QLatin1String("exempt")))
            qputenv("no_proxy", host.toLatin1());
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    }
    const bool throughProxy = configuration == QLatin1String("application") || configuration == QLatin1String("system");

    rig.client.start(host, rig.server.port(), rig.mount());
    QVERIFY(rig.statuses.waitForCount(1, 15000));
    QCOMPARE(rig.statuses.texts(), QStringList{"connected"});
    const QString target = host + QLatin1Char(':') + QString::number(rig.server.port());
    QCOMPARE(proxy.targets(), throughProxy ? QStringList{target} : QStringList());
    QVERIFY(rig.server.received(0).contains("\r\nHost: " + target.toLatin1() + "\r\n"));
    QCOMPARE(rig.write("frame"), 5);
    QVERIFY(QTest::qWaitFor([&] { return rig.server.receivedAfterRequest(0) == "frame"; }, 10000));
}

int main(int argc, char** argv)
{
    // Before any thread starts: the client looks names up on Qt's pool
    // threads, and each must find the name in the test's hosts file.
    QTemporaryDir hostsFolder;
    QFile systemHosts(QStringLiteral("/etc/hosts"));
    QFile hostsFile(hostsFolder.filePath(QStringLiteral("hosts")));
    if (hostsFolder.isValid() && systemHosts.open(QIODevice::ReadOnly) && hostsFile.open(QIODevice::WriteOnly))
        hostsFile.write(systemHosts.readAll() + "\n127.0.0.1 " + kServerName.toLatin1() + "\n");
    hostsFile.close();
    ODOwnHostsFile hosts(hostsFile.fileName());

    ReachabilityApplication application(argc, argv);
    TestODIcecastClient test(hosts);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_odicecastclient.moc"
