// The streaming-server client's 10 s limits, against servers of the test's
// own: the reply time-out on a first connection and during a reconnection,
// and the write-confirmation watchdog, also across steps of the wall clock.
// Each function runs in a CTest entry of its own.

#include "odicecastclienttestrig.h"
#include "odwallclockstep.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QString kReadyRead = QStringLiteral("[ODIcecastClient] readyRead");
const QString kReplyTimedOut = QStringLiteral("[ODIcecastClient] recv200Failed");
// The client's timers may run up to 5% early under Qt's coarse timing.
constexpr qint64 kTenSecondsAtTheEarliest = 9400;

// The silences the write watchdog reported, in milliseconds.
QList<qint64> watchdogSilences(const ODLogCapture& log)
{
    static const QRegularExpression line(QStringLiteral(
        "^\\[ODIcecastClient\\] No write confirmation from socket for (\\d+) so triggering reconnection$"));
    QList<qint64> silences;
    for (const QString& text : log.lines()) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            silences.append(match.captured(1).toLongLong());
    }
    return silences;
}

// Connections to the port that this machine still holds closing, with data
// they were never able to send: one line each.
QString connectionsLeftClosing(quint16 port)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {"-Htn", "state", "fin-wait-1", "(", "dport", "=", QStringLiteral(":%1").arg(port), ")"});
    if (!ss.waitForFinished(10000) || ss.exitCode() != 0)
        return QStringLiteral("ss failed: ") + QString::fromLocal8Bit(ss.readAllStandardError());
    return QString::fromLocal8Bit(ss.readAllStandardOutput()).trimmed();
}

// A port where a connection attempt hangs: a listener that never accepts,
// whose one-place queue is already taken, so the system drops new requests
// and the client's socket stays "connecting".
class UnansweredPort
{
public:
    ~UnansweredPort()
    {
        for (QTcpSocket& filler : m_fillers)
            filler.abort();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool listen(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 0) != 0)
            return false;
        for (QTcpSocket& filler : m_fillers) {
            filler.connectToHost(QHostAddress::LocalHost, port);
            filler.waitForConnected(1000);
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return !probe.waitForConnected(1500);
    }

private:
    int m_fd = -1;
    QTcpSocket m_fillers[2];
};
} // namespace

class TestODIcecastClientTimeouts : public QObject
{
    Q_OBJECT

private slots:
    void replyLines_data();
    void replyLines();
    void stopBeforeReplyStillReportsFailed();
    void replyTimeoutDuringReconnectionSchedulesNextAttempt();
    void writeWatchdogReconnects();
    void wallClockStepsLeaveTheWriteWatchdogAlone_data();
    void wallClockStepsLeaveTheWriteWatchdogAlone();
    void earlierReplyLimitSparesAConnectingAttempt();
    void lateReplyLeavesTheWriteWatchdogAlone();
    void stopWhileConnectingLeavesNothingOpen();
};

void TestODIcecastClientTimeouts::replyLines_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("status line and empty line in one packet") << QByteArrayList{"HTTP/1.0 200 OK\r\n\r\n"} << true;
    QTest::newRow("200 OK inside a longer line") << QByteArrayList{"ICE/1.0 200 OK, go ahead\r\n"} << true;
    QTest::newRow("split after OK") << QByteArrayList{"HTTP/1.0 200 OK", "\r\n\r\n"} << true;
    QTest::newRow("split inside 200 OK") << QByteArrayList{"HTTP/1.0 20", "0 OK\r\n\r\n"} << false;
    QTest::newRow("lower case") << QByteArrayList{"HTTP/1.0 200 ok\r\n\r\n"} << false;
    QTest::newRow("NUL before the status") << QByteArrayList{QByteArray("X\0HTTP/1.0 200 OK\r\n", 19)} << false;
    QTest::newRow("refusal on an open connection") << QByteArrayList{"HTTP/1.0 403 Forbidden\r\n\r\n"} << false;
    QTest::newRow("no answer at all") << QByteArrayList{} << false;
}

void TestODIcecastClientTimeouts::replyLines()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, accepted);

    ODIcecastClientTestRig rig(ODIcecastClientTestRig::kNoReply);
    QVERIFY(rig.start());
    QVERIFY(rig.server.waitForRequest(0, 10000));
    QElapsedTimer sinceRequest;
    sinceRequest.start();

    // Each piece only once the client has read the one before.
    for (int i = 0; i < pieces.size(); ++i) {
        rig.server.send(0, pieces.at(i));
        QVERIFY(QTest::qWaitFor([&] { return rig.log.count(kReadyRead) > i; }, 10000));
    }

    if (accepted) {
        QVERIFY(rig.statuses.waitForCount(1, 10000));
        QCOMPARE(rig.statuses.texts(), QStringList{"connected"});
        QVERIFY(rig.client.isBroadcasting());
        return;
    }
    QVERIFY(rig.statuses.waitForCount(1, 30000));
    QVERIFY2(sinceRequest.elapsed() >= kTenSecondsAtTheEarliest, qPrintable(QString::number(sinceRequest.elapsed())));
    QTest::qWait(300);
    QCOMPARE(rig.statuses.texts(), QStringList{"failed"});
    QCOMPARE(rig.log.count(kReplyTimedOut), 1);
    QVERIFY(!rig.client.canBroadcast());
}

void TestODIcecastClientTimeouts::stopBeforeReplyStillReportsFailed()
{
    ODIcecastClientTestRig rig(ODIcecastClientTestRig::kNoReply);
    QVERIFY(rig.start());
    QVERIFY(rig.server.waitForRequest(0, 10000));
    QElapsedTimer sinceRequest;
    sinceRequest.start();

    rig.client.stop();
    QVERIFY(rig.statuses.waitForCount(1, 30000));
    QVERIFY2(sinceRequest.elapsed() >= kTenSecondsAtTheEarliest, qPrintable(QString::number(sinceRequest.elapsed())));
    QCOMPARE(rig.statuses.texts(), QStringList{"failed"});
    QCOMPARE(rig.server.connectionCount(), 1);
}

void TestODIcecastClientTimeouts::replyTimeoutDuringReconnectionSchedulesNextAttempt()
{
    // A server that takes the connection but never answers must not leave the
    // client "reconnecting" for ever.
    ODIcecastClientTestRig rig;
    QVERIFY(rig.startBroadcasting());

    rig.server.setReply({});
    rig.server.disconnectClient(0);
    QVERIFY(rig.statuses.waitForCount(3, 20000));
    QVERIFY(rig.server.waitForRequest(1, 10000));
    QVERIFY(rig.statuses.waitForCount(4, 30000));
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2", "reconnecting", "waiting 2"}));
    QVERIFY2(rig.statuses.at(3).atMs - rig.statuses.at(2).atMs >= kTenSecondsAtTheEarliest,
             qPrintable(QString::number(rig.statuses.at(3).atMs - rig.statuses.at(2).atMs)));
    QCOMPARE(rig.log.count(kReplyTimedOut), 1);

    // The next attempt finds the server answering again.
    rig.server.setReply("HTTP/1.0 200 OK\r\n\r\n");
    QVERIFY(rig.statuses.waitForCount(6, 20000));
    QCOMPARE(rig.statuses.texts(),
             (QStringList{"connected", "waiting 2", "reconnecting", "waiting 2", "reconnecting", "connected"}));
    QCOMPARE(rig.server.connectionCount(), 3);
}

void TestODIcecastClientTimeouts::writeWatchdogReconnects()
{
    // The server answers and then reads nothing: once the socket's buffers
    // are full no write is confirmed, and after 10 s the client starts over.
    ODIcecastClientTestRig rig;
    rig.server.setStopReadingAfterReply(true);

    QByteArray chunk(16 * 1024, 'a');
    QTimer feeder;
    feeder.setInterval(10);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        rig.client.write(reinterpret_cast<unsigned char*>(chunk.data()), chunk.size());
    });
    QVERIFY(rig.startBroadcasting());
    feeder.start();

    QCOMPARE(rig.statuses.waitFor(QStringLiteral("waiting"), 1, 120000), 1);
    QCOMPARE(rig.statuses.at(1).seconds, 2);
    const QList<qint64> silences = watchdogSilences(rig.log);
    QCOMPARE(silences.size(), 1);
    QVERIFY2(silences.first() > 10000, qPrintable(QString::number(silences.first())));

    QVERIFY(rig.statuses.waitForCount(4, 20000));
    QCOMPARE(rig.statuses.texts(), (QStringList{"connected", "waiting 2", "reconnecting", "connected"}));
    feeder.stop();
    QCOMPARE(rig.server.connectionCount(), 2);
    // The stalled connection was reset, not left to send its queue of stale
    // audio on whenever the server reads again.
    QCOMPARE(connectionsLeftClosing(rig.server.port()), QString());
}

void TestODIcecastClientTimeouts::wallClockStepsLeaveTheWriteWatchdogAlone_data()
{
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<bool>("stalled");

    // Everything written is confirmed, then nothing is due for a while: a
    // step forward must not make that pause look like a stalled socket.
    QTest::newRow("forward an hour while nothing is due") << qint64(3600000) << false;
    // The server stops reading: a step back must not hide the stall for the
    // hour it took back.
    QTest::newRow("back an hour while writes are stalled") << qint64(-3600000) << true;
}

void TestODIcecastClientTimeouts::wallClockStepsLeaveTheWriteWatchdogAlone()
{
    QFETCH(qint64, stepMs);
    QFETCH(bool, stalled);

    ODIcecastClientTestRig rig;
    rig.server.setStopReadingAfterReply(stalled);
    QVERIFY(rig.startBroadcasting());
    const auto restoreClock = qScopeGuard([] { odResetWallClock(); });
    QByteArray chunk(16 * 1024, 'a');
    const auto writeChunk = [&] { rig.client.write(reinterpret_cast<unsigned char*>(chunk.data()), chunk.size()); };

    QTimer feeder;
    if (!stalled) {
        const qint64 request = rig.server.received(0).size();
        for (int i = 0; i < 8; ++i)
            writeChunk();
        QTRY_COMPARE_WITH_TIMEOUT(rig.client.bytesSent(), request + 8 * chunk.size(), 5000);
    } else {
        // Fed on until the socket has confirmed nothing for a second.
        feeder.setInterval(10);
        QObject::connect(&feeder, &QTimer::timeout, writeChunk);
        feeder.start();
        QElapsedTimer unchanged;
        unchanged.start();
        qint64 confirmed = rig.client.bytesSent();
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (rig.client.bytesSent() != confirmed) {
                    confirmed = rig.client.bytesSent();
                    unchanged.restart();
                }
                return unchanged.elapsed() >= 1000;
            },
            30000));
        QCOMPARE(rig.statuses.texts(), QStringList{"connected"});
    }

    odStepWallClock(stepMs);
    if (!stalled) {
        // Several of the watchdog's checks, all well inside its limit.
        QTest::qWait(3500);
        QCOMPARE(rig.statuses.texts(), QStringList{"connected"});
        QVERIFY(rig.client.isBroadcasting());
        QCOMPARE(rig.server.connectionCount(), 1);
        return;
    }
    QCOMPARE(rig.statuses.waitFor(QStringLiteral("waiting"), 1, 30000), 1);
    const QList<qint64> silences = watchdogSilences(rig.log);
    QCOMPARE(silences.size(), 1);
    QVERIFY2(silences.first() > 10000 && silences.first() < 30000, qPrintable(QString::number(silences.first())));
}

void TestODIcecastClientTimeouts::earlierReplyLimitSparesAConnectingAttempt()
{
    // A reconnection is refused right after connecting; the next attempt
    // hangs while connecting. The 10 s limit of the refused connection must
    // neither end that attempt nor report "failed" in the middle of it: the
    // attempt ends by its own limit, 10 s from its start, with the next wait.
    ODIcecastClientTestRig rig;
    QVERIFY(rig.startBroadcasting());
    rig.server.setReply("HTTP/1.0 403 Forbidden\r\n\r\n");
    rig.server.setCloseAfterReply(true);
    rig.server.disconnectClient(0);
    QVERIFY(rig.server.waitForRequest(1, 20000));
    QElapsedTimer sinceRefusedConnection;
    sinceRefusedConnection.start();
    const quint16 port = rig.server.port();
    rig.server.close();
    UnansweredPort unanswered;
    QVERIFY(unanswered.listen(port));

    QVERIFY(rig.statuses.waitForCount(5, 20000));
    QVERIFY(rig.statuses.waitForCount(6, 30000));
    QCOMPARE(rig.statuses.texts(),
             (QStringList{"connected", "waiting 2", "reconnecting", "waiting 2", "reconnecting", "waiting 2"}));
    const qint64 attemptMs = rig.statuses.at(5).atMs - rig.statuses.at(4).atMs;
    QVERIFY2(attemptMs >= kTenSecondsAtTheEarliest, qPrintable(QString::number(attemptMs)));
    QVERIFY(sinceRefusedConnection.elapsed() > kTenSecondsAtTheEarliest);
}

void TestODIcecastClientTimeouts::lateReplyLeavesTheWriteWatchdogAlone()
{
    // The server takes 8 s to answer (inside the reply limit) and then reads
    // whatever comes. The request was acknowledged right at the start, and
    // the encoder has nothing to write yet: the watchdog counts from the
    // reply, so it has nothing to say for a good while after "connected".
    ODIcecastClientTestRig rig(ODIcecastClientTestRig::kNoReply);
    QVERIFY(rig.start());
    QVERIFY(rig.server.waitForRequest(0, 10000));
    // Late enough that a watchdog counting from the request would trip within
    // 3 s of the reply, early enough to leave the reply limit, which runs
    // from the client's "connected", 2 s to spare.
    QTest::qWait(8000);
    rig.server.send(0, "HTTP/1.0 200 OK\r\n\r\n");
    QVERIFY(rig.statuses.waitForCount(1, 5000));
    QCOMPARE(rig.statuses.texts(), QStringList{"connected"});

    // Several of the watchdog's checks, well inside its 10 s from the reply.
    QTest::qWait(5000);
    QCOMPARE(watchdogSilences(rig.log), QList<qint64>());
    QCOMPARE(rig.statuses.texts(), QStringList{"connected"});
    QVERIFY(rig.client.isBroadcasting());
    QCOMPARE(rig.server.connectionCount(), 1);
}

void TestODIcecastClientTimeouts::stopWhileConnectingLeavesNothingOpen()
{
    // Stopped while its connection request is still unanswered, the client
    // keeps no socket, nor its descriptor, waiting on that request.
    const auto openDescriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    ODIcecastClientTestRig rig;
    QVERIFY(rig.server.listen());
    const quint16 port = rig.server.port();
    rig.server.close();
    UnansweredPort unanswered;
    QVERIFY(unanswered.listen(port));
    const uint openBefore = openDescriptors();

    rig.client.start(rig.host(), port, rig.mount());
    QVERIFY(QTest::qWaitFor([&] { return openDescriptors() > openBefore; }, 5000));
    QTest::qWait(500);
    QCOMPARE(rig.client.findChildren<QTcpSocket*>().size(), 1);
    rig.client.stop();
    QTest::qWait(1000);
    QCOMPARE(rig.client.findChildren<QTcpSocket*>().size(), 0);
    QCOMPARE(openDescriptors(), openBefore);
    QCOMPARE(rig.statuses.size(), 0);
}

QTEST_GUILESS_MAIN(TestODIcecastClientTimeouts)
#include "tst_odicecastclient_timeouts.moc"
