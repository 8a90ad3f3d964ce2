// The updater: the settings it makes and their order, the appcast it reads,
// and the background check against a small HTTP server of the test's own.

#include "app/ondelosettings.h"
#include "common/odlogcapture.h"
#include "common/odtestenvironment.h"
#include "platform/odautoupdater.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Binds the sparkle prefix once for the whole channel, so items built by enclosureItem can use
// sparkle:version without declaring it; the row with a bare version attribute expects that
// attribute not to count.
const QByteArray kAppcastHead = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Ondelo</title>
)";
const QByteArray kAppcastTail = "</channel></rss>\n";

// Builds one item whose enclosure carries the build number as sparkle:version and, unless
// shortVersion is empty, the display version as sparkle:shortVersionString; with ("3170", "") only
// the build number is offered, which is why that row expects 3170.
QByteArray enclosureItem(const QByteArray& version, const QByteArray& shortVersion)
{
    QByteArray item = "<item><title>Version " + shortVersion + "</title><enclosure url=\"http://127.0.0.1/Ondelo-"
        + version + ".zip\" length=\"1\" type=\"application/octet-stream\" sparkle:version=\"" + version + "\"";
    if (!shortVersion.isEmpty())
        item += " sparkle:shortVersionString=\"" + shortVersion + "\"";
    return item + "/></item>\n";
}

// Wraps items in the fixed head and tail; with no items it still yields a well-formed channel,
// used by the "no items" and "feed without versions" rows.
QByteArray appcast(const QByteArray& items)
{
    return kAppcastHead + items + kAppcastTail;
}

// Answers every request with one fixed reply and keeps the requests' heads.
// The body's end is told by its Content-Length, or only by closing the
// connection; `extraHeaders` (each line ended by CRLF) go with it.
class FeedServer : public QObject
{
public:
    // Listens on a loopback port the system chooses (0); if listening fails, port() returns 0,
    // which each test checks before building a feed address from it.
    FeedServer(int status, const QByteArray& body, bool announceLength = true, const QByteArray& extraHeaders = {})
        : m_status(status)
        , m_body(body)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this, announceLength, extraHeaders] {
            // One newConnection signal may stand for several waiting connections, so all of them
            // are taken here.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // A socket's bytes pile up in m_buffer until the blank line that ends the head
                // arrives; only then is the request recorded and answered, so a head split over
                // several reads is recorded once.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, announceLength, extraHeaders] {
                    m_buffer[socket] += socket->readAll();
                    if (!m_buffer[socket].contains("\r\n\r\n"))
                        return;
                    // take() returns and removes the buffer at once, so no entry stays keyed by a
                    // socket that is about to be deleted.
                    m_requests << QString::fromLatin1(m_buffer.take(socket));
                    // Only the three statuses the tests use get their own reason phrase; any other
                    // status is sent as "Not Found".
                    const QByteArray reason = m_status == 200 ? "OK" : m_status == 301 ? "Moved Permanently" : "Not Found";
                    const QByteArray length = "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
                    // Without announceLength there is no Content-Length, so the client can find
                    // the body's end only at the close that follows; extraHeaders are pasted in
                    // verbatim before "Connection: close", which is why each must end in CRLF.
                    socket->write("HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason
                                  + "\r\nContent-Type: application/rss+xml\r\n" + (announceLength ? length : QByteArray())
                                  + extraHeaders + "Connection: close\r\n\r\n" + m_body);
                    // Closing after the write is what ends a body sent without a length;
                    // disconnectFromHost first lets the pending data be written.
                    socket->disconnectFromHost();
                });
                // The readyRead lambda uses the socket as its context object, so it goes away
                // together with the socket deleted here.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QStringList requests() const { return m_requests; }

private:
    QTcpServer m_server;
    int m_status;
    QByteArray m_body;
    // Request heads still incomplete, keyed by socket and held only until their blank line
    // arrives.
    QHash<QTcpSocket*, QByteArray> m_buffer;
    QStringList m_requests;
};

} // namespace

// Each slot makes its own updater and, where needed, its own servers, so the cases share no state.
class TestAutoUpdater : public QObject
{
    Q_OBJECT

private slots:
    void settingsAreMadeInOrder();
    void newestVersionInFeed_data();
    void newestVersionInFeed();
    void backgroundCheck_data();
    void backgroundCheck();
    void checkWithoutAServer();
    void feedPastTheBoundFailsTheCheck_data();
    void feedPastTheBoundFailsTheCheck();
    void redirectIsFollowedWhateverLengthItAnnounces();
};

// updaterCalls holds each setting as "name: value" in the order made; the constructor is expected
// to make exactly four, the feed first and the user agent second.
void TestAutoUpdater::settingsAreMadeInOrder()
{
    // The feed address is built from the settings' login host with a version query, and the
    // updater is expected to keep it unchanged.
    const QString feed = OndeloSettings().getLoginHost() + QStringLiteral("/updates.xml?version=31.5");
    ODMacSparkleAutoUpdater updater(feed);
    const QString userAgent = OndeloSettings().getUserAgent();
    QCOMPARE(updater.updaterCalls(), (QStringList{QStringLiteral("setFeedURL: ") + feed,
                                                  QStringLiteral("setUserAgentString: ") + userAgent,
                                                  QStringLiteral("setAutomaticallyChecksForUpdates: YES"),
                                                  QStringLiteral("setAutomaticallyDownloadsUpdates: NO")}));
    QCOMPARE(updater.feedURL(), feed);
    QCOMPARE(updater.userAgent(), userAgent);
    QVERIFY(updater.automaticallyChecksForUpdates());
    QVERIFY(!updater.automaticallyDownloadsUpdates());

    // The silent check makes the same two settings again, in the same order.
    updater.setSilentUpdateCheck();
    // mid(4) skips the constructor's four calls; comparing the rest with a two-item list also
    // shows that the silent check adds nothing else.
    QCOMPARE(updater.updaterCalls().mid(4), (QStringList{QStringLiteral("setAutomaticallyChecksForUpdates: YES"),
                                                         QStringLiteral("setAutomaticallyDownloadsUpdates: NO")}));
}

void TestAutoUpdater::newestVersionInFeed_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QString>("newest");

    QTest::newRow("one item") << appcast(enclosureItem("3160", "31.6")) << "31.6";
    // Builds 3210 and 3290 carry display versions 32.10 and 32.9: compared part by part, 10 > 9
    // makes 32.10 the newer, but as text or by build number 32.9 would win, so the expected 32.10
    // shows display versions are compared as versions.
    QTest::newRow("newest not first, compared as versions")
        << appcast(enclosureItem("3150", "31.5") + enclosureItem("3210", "32.10") + enclosureItem("3290", "32.9"))
        << "32.10";
    QTest::newRow("build number only") << appcast(enclosureItem("3170", "")) << "3170";
    // Versions given as child elements of the item count too, and 33.0 beats the 31.6 item that
    // follows it.
    QTest::newRow("versions as elements")
        << appcast("<item><sparkle:version>3300</sparkle:version><sparkle:shortVersionString>33.0</sparkle:shortVersionString>"
                   "<enclosure url=\"http://127.0.0.1/a.zip\" length=\"1\"/></item>\n"
                   + enclosureItem("3160", "31.6"))
        << "33.0";
    QTest::newRow("an item without a version is passed over")
        << appcast("<item><title>News</title></item>\n" + enclosureItem("3140", "31.4")) << "31.4";
    // Rows with an empty expected value are failures: the test turns them into a null string and
    // expects an error text.
    QTest::newRow("no items") << appcast("") << "";
    QTest::newRow("not XML") << QByteArray("<html><body>Service unavailable") << "";
    QTest::newRow("empty") << QByteArray() << "";
    // Without the sparkle prefix the attribute is no version, so 99.0 is not offered.
    QTest::newRow("attribute without the namespace")
        << appcast("<item><enclosure url=\"http://127.0.0.1/a.zip\" version=\"99.0\"/></item>\n") << "";
}

void TestAutoUpdater::newestVersionInFeed()
{
    QFETCH(QByteArray, feed);
    QFETCH(QString, newest);

    QString error;
    const QString found = ODMacSparkleAutoUpdater::newestVersionInFeed(feed, &error);
    // Every failure row is mapped to a null QString, so a found-but-empty string would not pass.
    QCOMPARE(found, newest.isEmpty() ? QString() : newest);
    // The error text is set exactly when no version is found and stays empty when one is.
    QCOMPARE(found.isNull(), !error.isEmpty());
}

void TestAutoUpdater::backgroundCheck_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedLine");

    // The running version is 31.5 in these rows: a 31.6 item means an update, a newest of 31.5
    // means up to date.
    QTest::newRow("update available") << 200 << appcast(enclosureItem("3150", "31.5") + enclosureItem("3160", "31.6"))
                                      << "[ODAutoUpdater] newest version offered: 31.6 (this is 31.5; an update is available)";
    QTest::newRow("up to date") << 200 << appcast(enclosureItem("3140", "31.4") + enclosureItem("3150", "31.5"))
                                << "[ODAutoUpdater] newest version offered: 31.5 (this is 31.5; up to date)";
    QTest::newRow("feed without versions") << 200 << appcast("")
                                           << "[ODAutoUpdater] the update feed offers no version: no item with a version";
    // For a 404 only the prefix is fixed; whatever follows it is matched by startsWith.
    QTest::newRow("feed missing") << 404 << QByteArray("no such feed") << "[ODAutoUpdater] update check failed: ";
}

void TestAutoUpdater::backgroundCheck()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedLine);

    FeedServer server(status, body);
    QVERIFY(server.port() != 0);
    const QString feed = QStringLiteral("http://127.0.0.1:%1/updates.xml?version=31.5").arg(server.port());
    ODMacSparkleAutoUpdater updater(feed);

    // The cases rely on the capture holding only lines logged after it is made, so it is created
    // just before the check.
    ODLogCapture log;
    updater.checkForUpdates();
    // A second request while the first runs starts nothing.
    updater.checkForUpdates();
    // Lines are matched by prefix because the failure row ends in text set by the network error.
    auto reported = [&] {
        for (const QString& line : log.lines()) {
            if (line.startsWith(expectedLine))
                return true;
        }
        return false;
    };
    // Polling runs the event loop for up to 20 s, which is also what lets the check and the
    // server's slots run at all.
    QTRY_VERIFY_WITH_TIMEOUT(reported(), 20000);
    QVERIFY(log.count(QStringLiteral("[ODAutoUpdater] an update check is already running")) > 0);

    // One request for the feed, with the application's user agent; nothing is downloaded.
    QTest::qWait(200);
    QCOMPARE(server.requests().size(), 1);
    const QString request = server.requests().first();
    // The feed's path and query reach the server unchanged in a plain GET request line.
    QVERIFY2(request.startsWith(QStringLiteral("GET /updates.xml?version=31.5 HTTP/1.1\r\n")), qPrintable(request));
    QVERIFY2(request.contains(QStringLiteral("\r\nUser-Agent: ") + OndeloSettings().getUserAgent() + QStringLiteral("\r\n")),
             qPrintable(request));

    // Once finished, the next check runs.
    updater.checkForUpdates();
    // A second request reaching the server shows that the running flag was cleared when the first
    // check finished, on success and on failure alike.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 2, 20000);
}

void TestAutoUpdater::checkWithoutAServer()
{
    // Nothing listens on this port, so the connection is refused and the check is expected to fail
    // within the timeout.
    const quint16 port = ODTestEnvironment::freeLoopbackPort();
    ODMacSparkleAutoUpdater updater(QStringLiteral("http://127.0.0.1:%1/updates.xml?version=31.5").arg(port));
    ODLogCapture log;
    updater.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines().filter(QStringLiteral("[ODAutoUpdater] update check failed: ")).isEmpty(), 20000);

    // An address that is no URL fails at once: its log is compared right after the call, with no
    // waiting.
    ODMacSparkleAutoUpdater broken(QStringLiteral("not a feed address"));
    ODLogCapture brokenLog;
    broken.checkForUpdates();
    QCOMPARE(brokenLog.lines(), QStringList{QStringLiteral("[ODAutoUpdater] update check failed: the feed address is not a URL: not a feed address")});
}

void TestAutoUpdater::feedPastTheBoundFailsTheCheck_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("announceLength");
    QTest::addColumn<QByteArray>("extraHeaders");
    QTest::addColumn<QString>("reason");

    // A feed that would offer an update, padded past the bound: a server may
    // not make the program hold whatever it sends.
    const QByteArray feed = appcast(enclosureItem("3160", "31.6"));
    // Pads with an XML comment so the body stays XML yet is one byte over the bound: "<!--" and
    // "-->" take 7 bytes and 6 are subtracted, so the total is kMaxFeedBytes + 1, as the next line
    // checks.
    const QByteArray padded = feed + "<!--" + QByteArray(int(ODMacSparkleAutoUpdater::kMaxFeedBytes) - feed.size() - 6, ' ') + "-->";
    QCOMPARE(padded.size(), int(ODMacSparkleAutoUpdater::kMaxFeedBytes) + 1);
    // The message gives the bound as 4194304 bytes (4 MiB), so kMaxFeedBytes is expected to be
    // that number.
    const QString larger = QStringLiteral("is larger than 4194304 bytes (");
    QTest::newRow("its length announced") << padded << true << QByteArray() << larger + QStringLiteral("4194305): cut off");
    // With no length announced the size is only known while reading, so just the shared prefix is
    // required and the count that follows is left open.
    QTest::newRow("ended by closing") << padded << false << QByteArray() << larger;
    // 64 MiB of zeros in 64 KiB: Qt would inflate all of it before anyone
    // counts; inflated here, it is cut off at the bound.
    QTest::newRow("deflate-compressed all the same")
        << qCompress(QByteArray(64 * 1024 * 1024, '\0'), 9).mid(4) << true << QByteArray("Content-Encoding: deflate\r\n")
        << larger + QStringLiteral("4194305): cut off");
    // Compressed in a way that is not unpacked here: no feed can be read from it.
    QTest::newRow("br-compressed") << padded << true << QByteArray("Content-Encoding: br\r\n")
                                   << QStringLiteral("came compressed (br) although it was asked for as it is: refused");
}

void TestAutoUpdater::feedPastTheBoundFailsTheCheck()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, announceLength);
    QFETCH(QByteArray, extraHeaders);
    QFETCH(QString, reason);

    // The failure message names the feed without its query, so the version parameter is added only
    // when the updater is made.
    FeedServer server(200, body, announceLength, extraHeaders);
    QVERIFY(server.port() != 0);
    const QString feed = QStringLiteral("http://127.0.0.1:%1/updates.xml").arg(server.port());
    ODMacSparkleAutoUpdater updater(feed + QStringLiteral("?version=31.5"));
    ODLogCapture log;
    updater.checkForUpdates();
    // The trailing space keeps the match to the message about this exact address.
    const QString failed = QStringLiteral("[ODAutoUpdater] update check failed: the answer of ") + feed + QLatin1Char(' ');
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines().filter(failed).isEmpty(), 20000);
    const QString line = log.lines().filter(failed).first();
    QVERIFY2(line.startsWith(failed + reason), qPrintable(line));
    // The padded feeds do offer 31.6, yet once cut off they must report no version.
    QVERIFY(log.lines().filter(QStringLiteral("newest version offered")).isEmpty());
    // Every row, the compressed ones included, was asked for with Accept-Encoding: identity.
    QVERIFY2(server.requests().first().contains(QStringLiteral("\r\nAccept-Encoding: identity\r\n")),
             qPrintable(server.requests().first()));
}

void TestAutoUpdater::redirectIsFollowedWhateverLengthItAnnounces()
{
    // The feed moved; the old address says so with a page past the bound,
    // which Qt skips on its way to the new one.
    FeedServer moved(200, appcast(enclosureItem("3160", "31.6")));
    QVERIFY(moved.port() != 0);
    const QByteArray location = "Location: http://127.0.0.1:" + QByteArray::number(moved.port()) + "/updates.xml\r\n";
    // The old server announces a body one byte past the bound together with a Location to the
    // moved server; the check is expected to follow it and report 31.6, so the bound must not
    // apply to the redirect's own body.
    FeedServer old(301, QByteArray(int(ODMacSparkleAutoUpdater::kMaxFeedBytes) + 1, ' '), true, location);
    QVERIFY(old.port() != 0);
    ODMacSparkleAutoUpdater updater(QStringLiteral("http://127.0.0.1:%1/updates.xml?version=31.5").arg(old.port()));
    ODLogCapture log;
    updater.checkForUpdates();
    const QString offered = QStringLiteral("[ODAutoUpdater] newest version offered: 31.6 (this is 31.5; an update is available)");
    // Waits for either outcome, so a failure ends the wait at once and the log is printed below.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(offered) == 1 || !log.lines().filter(QStringLiteral("update check failed")).isEmpty(),
                             20000);
    QVERIFY2(log.count(offered) == 1, qPrintable(log.lines().join(QLatin1Char('\n'))));
    // Exactly one request each: the redirect was followed once and nothing was retried.
    QCOMPARE(old.requests().size(), 1);
    QCOMPARE(moved.requests().size(), 1);
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestAutoUpdater)

#include "tst_autoupdater.moc"
