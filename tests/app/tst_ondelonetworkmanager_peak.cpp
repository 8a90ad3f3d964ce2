// The reply bound of the QML HTTP stack as the running program meets it: the
// program's own start-up (od-window) with a scene that fetches one address by
// XMLHttpRequest, from a local server of the test's own that sends answers
// past the bound the way a hostile or broken server would. What the script
// was given is read from the scene's report, the memory from the program's
// peak resident size, against a run that fetches an ordinary answer.

#include "app/ondelonetworkmanager.h"
#include "common/odechoserver.h"
#include "common/odtestenvironment.h"
#include "common/odwindowscene.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

namespace {

const QString kScene = QStringLiteral(OD_TEST_SCENES_DIR "/fetch.qml");
// The ordinary answer the others are measured against.
constexpr qint64 kReferenceBytes = 4 * 1024 * 1024;
// What an answer past the bound may cost beyond it.
constexpr qint64 kAllowedGrowthKiB = 150 * 1000 * 1000 / 1024; // 150 MB

struct Fetched
{
    QJsonObject report;
    qint64 peakKiB = -1;
    QString log;
};

qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^VmHWM:\\s+(\\d+) kB$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TestReplyBoundPeak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersPastTheBoundCostNoMoreThanAnOrdinaryOne_data();
    void answersPastTheBoundCostNoMoreThanAnOrdinaryOne();
    void picturesPastTheBoundFailAndLeaveRoomForOthers();

private:
    // One run of the program fetching /sized with `query` by `method`, its
    // window's thread kept busy for `holdMs` once the headers are in, or
    // from `holdAfterSendingMs` after sending on when that is not negative.
    Fetched fetch(const QString& query, const QString& method = QStringLiteral("GET"), int holdMs = 0,
                  int holdAfterSendingMs = -1);

    ODEchoServer m_server{QStringLiteral(OD_HTTPS_ECHO_SERVER)};
    qint64 m_referencePeakKiB = -1;
};

Fetched TestReplyBoundPeak::fetch(const QString& query, const QString& method, int holdMs, int holdAfterSendingMs)
{
    Fetched fetched;
    ODTestEnvironment environment;
    ODWindowScene scene(environment.processEnvironment());
    QUrl url = m_server.url(QStringLiteral("/sized"));
    url.setQuery(query);
    if (!scene.start(kScene, {url.toString(QUrl::FullyEncoded), method, QString::number(holdMs), QString::number(holdAfterSendingMs)}))
        return fetched;
    fetched.report = scene.waitForEvent(QStringLiteral("fetched"), 120000);
    fetched.peakKiB = peakResidentKiB(scene.process().pid());
    scene.process().signalAndWait(SIGTERM, 30000);
    fetched.log = scene.output();
    return fetched;
}

void TestReplyBoundPeak::initTestCase()
{
    QVERIFY(m_server.start());

    // An ordinary answer, its end told by closing as the ones past the bound: whole and unchanged.
    const Fetched reference = fetch(QStringLiteral("size=%1&framing=close").arg(kReferenceBytes));
    QVERIFY2(!reference.report.isEmpty(), qPrintable(reference.log));
    QByteArray expected;
    while (expected.size() < kReferenceBytes)
        expected += "0123456789abcdef";
    QCOMPARE(reference.report.value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(reference.report.value(QStringLiteral("length")).toInt(), int(kReferenceBytes));
    QCOMPARE(reference.report.value(QStringLiteral("md5")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex()));
    QVERIFY(reference.peakKiB > 0);
    m_referencePeakKiB = reference.peakKiB;
    qInfo("peak memory with a %lld MiB answer: %lld MiB", kReferenceBytes >> 20, m_referencePeakKiB / 1024);
}

void TestReplyBoundPeak::answersPastTheBoundCostNoMoreThanAnOrdinaryOne_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("holdAfterSendingMs");
    QTest::addColumn<QString>("logged");

    const QString larger = QStringLiteral("[OndeloNetworkManager] the answer of %1 is larger than 16777216 bytes (");
    // About a megabyte on the wire; inflated no further than the bound.
    QTest::newRow("1 GiB of zeros gzip-compressed")
        << QStringLiteral("size=1073741824&fill=zero&encoding=gzip") << "GET" << 0 << -1 << larger;
    QTest::newRow("40 MiB, ended by closing") << QStringLiteral("size=41943040&framing=close") << "GET" << 0 << -1 << larger;
    QTest::newRow("40 MiB in chunks") << QStringLiteral("size=41943040&framing=chunked") << "GET" << 0 << -1 << larger;
    // The window's thread busy (a long frame) while the answer streams in:
    // Qt's network thread takes in no more than the bound meanwhile, whether
    // the request had a body (started later by Qt) or not.
    const QString gigabyte = QStringLiteral("size=1073741824&framing=close");
    QTest::newRow("1 GiB to a GET, 1.5 s busy after the headers") << gigabyte << "GET" << 1500 << -1 << larger;
    QTest::newRow("1 GiB to a POST, 1.5 s busy after the headers") << gigabyte << "POST" << 1500 << -1 << larger;
    QTest::newRow("1 GiB to a PUT in chunks, 1.5 s busy after the headers")
        << QStringLiteral("size=1073741824&framing=chunked") << "PUT" << 1500 << -1 << larger;
    // XMLHttpRequest sends a PATCH as a custom verb, with a body of its own making.
    QTest::newRow("1 GiB to a PATCH, 1.5 s busy after the headers") << gigabyte << "PATCH" << 1500 << -1 << larger;
    // Busy from before the answer comes (it starts 1 s late): the size has
    // to be in place before the headers are seen here.
    const QString late = QStringLiteral("size=1073741824&framing=close&delay=1000");
    QTest::newRow("1 GiB to a POST, busy from 0.3 s after sending for 2.5 s") << late << "POST" << 2500 << 300 << larger;
    QTest::newRow("1 GiB to a GET, busy from 0.3 s after sending for 2.5 s") << late << "GET" << 2500 << 300 << larger;
}

void TestReplyBoundPeak::answersPastTheBoundCostNoMoreThanAnOrdinaryOne()
{
    QFETCH(QString, query);
    QFETCH(QString, method);
    QFETCH(int, holdMs);
    QFETCH(int, holdAfterSendingMs);
    QFETCH(QString, logged);

    const Fetched fetched = fetch(query, method, holdMs, holdAfterSendingMs);
    QVERIFY2(!fetched.report.isEmpty(), qPrintable(fetched.log.right(4000)));
    qInfo("peak memory %lld MiB, with the ordinary answer %lld MiB; the script was given %d characters (%d at "
          "most on the way), status %d",
          fetched.peakKiB / 1024, m_referencePeakKiB / 1024, fetched.report.value(QStringLiteral("length")).toInt(),
          fetched.report.value(QStringLiteral("longest")).toInt(), fetched.report.value(QStringLiteral("status")).toInt());

    // The script never held more than the bound, and the request failed.
    QVERIFY(fetched.report.value(QStringLiteral("longest")).toDouble() <= OndeloNetworkManager::kMaxReplyBytes);
    QCOMPARE(fetched.report.value(QStringLiteral("length")).toInt(), 0);
    QCOMPARE(fetched.report.value(QStringLiteral("status")).toInt(), 0);
    QVERIFY2(fetched.log.contains(logged.arg(m_server.url(QStringLiteral("/sized")).toString())),
             qPrintable(fetched.log.right(4000)));
    // Nothing was inflated or queued past the bound.
    QVERIFY(fetched.peakKiB > 0);
    QVERIFY2(fetched.peakKiB - m_referencePeakKiB <= kAllowedGrowthKiB,
             qPrintable(QStringLiteral("%1 KiB against %2 KiB").arg(fetched.peakKiB).arg(m_referencePeakKiB)));
}

void TestReplyBoundPeak::picturesPastTheBoundFailAndLeaveRoomForOthers()
{
    // Eight pictures past the bound, no length announced: each takes one of
    // the few transfers Qt runs for pictures at a time, until it is cut off.
    ODTestEnvironment environment;
    ODWindowScene scene(environment.processEnvironment());
    QUrl big = m_server.url(QStringLiteral("/sized"));
    big.setQuery(QStringLiteral("size=%1&framing=close").arg(32 * 1024 * 1024));
    const QUrl small = m_server.url(QStringLiteral("/picture"));
    QVERIFY(scene.start(QStringLiteral(OD_TEST_SCENES_DIR "/pictures.qml"),
                        {big.toString(QUrl::FullyEncoded), small.toString(QUrl::FullyEncoded)}));
    const QJsonObject report = scene.waitForEvent(QStringLiteral("pictures"), 60000);
    const QString log = scene.output();
    scene.process().signalAndWait(SIGTERM, 30000);
    QVERIFY2(!report.isEmpty(), qPrintable(log.right(4000)));

    // Settled within 12 s: the big ones failed, the small one is there.
    const QJsonArray statuses = report.value(QStringLiteral("statuses")).toArray();
    QCOMPARE(statuses.size(), 9);
    for (int i = 0; i < 8; ++i)
        QVERIFY2(statuses.at(i).toInt() == 3 /* Image.Error */, qPrintable(QString::number(statuses.at(i).toInt())));
    QCOMPARE(statuses.at(8).toInt(), 1 /* Image.Ready */);
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestReplyBoundPeak)

#include "tst_ondelonetworkmanager_peak.moc"
