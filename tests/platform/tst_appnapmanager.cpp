// The nap guard against a private D-Bus daemon started by the test, which
// plays both the system and the session bus. The test serves logind's and the
// screen saver's inhibitor calls itself, on a thread of its own, and sees
// whether the guard's inhibitors are taken and given back.

#include "common/odlogcapture.h"
#include "common/odprivatebus.h"
#include "platform/odappnapmanager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Tests ODAppNapManager's begin and end of protected sessions against a private D-Bus daemon,
// whose address main stores in s_busAddress before the tests run. LogindStandIn and
// ScreenSaverStandIn are exported on a separate "services" connection and served from
// m_serviceThread, and they record each call they receive. Each sessions row first claims or drops
// the two well-known names, then runs a sequence of begin and end calls. It then checks the
// guard's log lines, its static counters, and which inhibitors each object handed out and saw
// returned. A new ODAppNapManager is expected to release whatever an earlier one still holds, and
// init and cleanupTestCase rely on this.
QString s_busAddress;
const QString kReason = QStringLiteral("Ondelo - live broadcast in progress");

// logind's Manager.Inhibit: the inhibitor holds while the caller keeps the
// returned descriptor open. We keep the other end of a pipe to see it go.
class LogindStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList calls() const { QMutexLocker locker(&m_mutex); return m_calls; }
    // Counts how many of the issued pipes still have an open write end. A zero-timeout poll with
    // no event means nothing was written and nothing was closed. Otherwise, a read returning 0 is
    // end-of-file, meaning every copy of the write end is gone. The read cannot block because the
    // pipes are non-blocking.
    int heldCount() const
    {
        QMutexLocker locker(&m_mutex);
        int held = 0;
        for (int readEnd : m_readEnds) {
            pollfd check{readEnd, POLLIN, 0};
            char byte = 0;
            // Open while no end-of-file can be read.
            if (::poll(&check, 1, 0) == 0 || ::read(readEnd, &byte, 1) != 0)
                ++held;
        }
        return held;
    }
    // Closes the read ends so that descriptors do not pile up across rows, and clears the call log
    // so each row counts from zero.
    void reset()
    {
        QMutexLocker locker(&m_mutex);
        for (int readEnd : m_readEnds)
            ::close(readEnd);
        m_readEnds.clear();
        m_calls.clear();
    }

public slots:
    // Records the call as "what|who|why|mode" and hands out the write end of a new pipe, keeping
    // the read end for heldCount. If pipe2 fails, an invalid descriptor is returned and nothing is
    // recorded, so the call count comes out short.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        int ends[2];
        // O_NONBLOCK lets the read in heldCount return at once instead of waiting for data that
        // never comes.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return QDBusUnixFileDescriptor();
        QMutexLocker locker(&m_mutex);
        m_calls << QStringList{what, who, why, mode}.join(QLatin1Char('|'));
        m_readEnds << ends[0];
        QDBusUnixFileDescriptor reply(ends[1]); // a copy travels; ours is closed below
        ::close(ends[1]);
        return reply;
    }

private:
    // Mutable so the const accessors can lock it. Slots run on the service thread while the test
    // thread reads.
    mutable QMutex m_mutex;
    QStringList m_calls;
    QList<int> m_readEnds;
};

// Follows the screen saver's Inhibit/UnInhibit protocol. Each Inhibit returns a new cookie, and
// each UnInhibit is logged with the cookie it carried.
class ScreenSaverStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList calls() const { QMutexLocker locker(&m_mutex); return m_calls; }
    QList<uint> issued() const { QMutexLocker locker(&m_mutex); return m_issued; }
    void reset() { QMutexLocker locker(&m_mutex); m_calls.clear(); m_issued.clear(); }

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        QMutexLocker locker(&m_mutex);
        m_calls << QStringLiteral("Inhibit|%1|%2").arg(application, reason);
        // Pre-increment, so the first cookie is 41, the next 42, and so on.
        m_issued << ++m_lastCookie;
        return m_lastCookie;
    }
    void UnInhibit(uint cookie)
    {
        QMutexLocker locker(&m_mutex);
        m_calls << QStringLiteral("UnInhibit|%1").arg(cookie);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
    QList<uint> m_issued;
    // reset leaves this counter alone, so cookies keep rising across rows and a stale cookie from
    // an earlier row cannot match a fresh one.
    uint m_lastCookie = 40;
};

} // namespace

class TestAppNapManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void sessions_data();
    void sessions();
    void newManagerReleasesWhatWasHeld();

private:
    void offerServices(bool offer);

    QThread m_serviceThread;
    LogindStandIn* m_logind = nullptr;
    ScreenSaverStandIn* m_screenSaver = nullptr;
};

void TestAppNapManager::initTestCase()
{
    // A connection of its own, named so that offerServices and cleanupTestCase can look it up
    // again by name.
    QDBusConnection services = QDBusConnection::connectToBus(s_busAddress, QStringLiteral("services"));
    QVERIFY2(services.isConnected(), qPrintable(services.lastError().message()));
    // logind's reply carries a Unix descriptor, so the test cannot work on a bus that does not
    // pass descriptors.
    QVERIFY(services.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing));
    m_logind = new LogindStandIn;
    m_screenSaver = new ScreenSaverStandIn;
    // Served on their own thread: the guard waits for the answers on this one.
    m_logind->moveToThread(&m_serviceThread);
    m_screenSaver->moveToThread(&m_serviceThread);
    m_serviceThread.start();
    // Only the objects are exported here. The well-known names are claimed per row by
    // offerServices, which lets rows run with the services absent.
    QVERIFY(services.registerObject(QStringLiteral("/org/freedesktop/login1"), m_logind, QDBusConnection::ExportAllSlots));
    QVERIFY(services.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), m_screenSaver,
                                    QDBusConnection::ExportAllSlots));
}

void TestAppNapManager::cleanupTestCase()
{
    // Constructing a manager releases anything still held, before the objects that would answer
    // the release go away.
    ODAppNapManager releaseAll;
    QDBusConnection::disconnectFromBus(QStringLiteral("services"));
    // The objects live on this thread, so it is stopped before they are deleted.
    m_serviceThread.quit();
    m_serviceThread.wait();
    delete m_logind;
    delete m_screenSaver;
}

void TestAppNapManager::init()
{
    // Nothing held from the row before.
    ODAppNapManager fresh;
    // Resets run after the fresh manager's releases, so those releases are not counted against the
    // row.
    m_logind->reset();
    m_screenSaver->reset();
}

void TestAppNapManager::offerServices(bool offer)
{
    QDBusConnection services(QStringLiteral("services"));
    // Registration can fail when the connection already owns the name from an earlier row, so
    // ownership is accepted as success. Unregistering makes the guard find no service.
    for (const char* name : {ODAppNapManager::kLogindService, ODAppNapManager::kScreenSaverService}) {
        const QString service = QLatin1String(name);
        if (offer)
            QVERIFY(services.registerService(service) || services.interface()->isServiceRegistered(service));
        else
            services.unregisterService(service);
    }
}

void TestAppNapManager::sessions_data()
{
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("operations");
    // b: the begin line, a: "Already have...", e: the end line.
    QTest::addColumn<QString>("lines");
    QTest::addColumn<bool>("heldAfter");
    QTest::addColumn<int>("inhibitorsTaken");
    QTest::addColumn<int>("inhibitorsReleased");

    for (bool offered : {true, false}) {
        const char* where = offered ? "inhibitors offered: " : "no inhibitors: ";
        // Without services no inhibitor call arrives, so every expected count scales by this
        // factor. For example, the row "a second broadcast" when offered expects 2 taken and 1
        // released.
        const int per = offered ? 1 : 0;
        QTest::newRow(qPrintable(QString::fromLatin1(where) + "end with nothing held")) << offered << "end" << "" << false << 0 << 0;
        QTest::newRow(qPrintable(QString::fromLatin1(where) + "begin")) << offered << "begin" << "b" << true << per << 0;
        QTest::newRow(qPrintable(QString::fromLatin1(where) + "begin twice holds one")) << offered << "begin begin" << "ba" << true << per << 0;
        QTest::newRow(qPrintable(QString::fromLatin1(where) + "begin, end")) << offered << "begin end" << "be" << false << per << per;
        QTest::newRow(qPrintable(QString::fromLatin1(where) + "end twice")) << offered << "begin end end" << "be" << false << per << per;
        QTest::newRow(qPrintable(QString::fromLatin1(where) + "a second broadcast")) << offered << "begin end begin" << "beb" << true << 2 * per << per;
        QTest::newRow(qPrintable(QString::fromLatin1(where) + "two broadcasts")) << offered << "begin begin end begin end" << "baebe" << false << 2 * per << 2 * per;
    }
}

void TestAppNapManager::sessions()
{
    QFETCH(bool, offered);
    QFETCH(QString, operations);
    QFETCH(QString, lines);
    QFETCH(bool, heldAfter);
    QFETCH(int, inhibitorsTaken);
    QFETCH(int, inhibitorsReleased);

    // Must run before the guard is built, so the guard sees whether the names are present.
    offerServices(offered);
    ODAppNapManager guard;
    ODLogCapture log;
    for (const QString& operation : operations.split(QLatin1Char(' '))) {
        if (operation == QLatin1String("begin"))
            guard.beginProtectedSession();
        else
            guard.endProtectedSession();
    }

    // The guard's own lines, without the inhibitors' details.
    QString seen;
    // Letters are appended in log order, so the comparison also checks ordering. Any other line
    // must carry the manager's prefix.
    for (const QString& line : log.lines()) {
        if (line == QLatin1String("Detected beginActivityWithOptions is present, will now begin activity"))
            seen += QLatin1Char('b');
        else if (line.startsWith(QLatin1String("Already have protected session <ODActivity "))
                 && line.endsWith(QLatin1String(kReason.toLatin1() + "> so not starting another")))
            seen += QLatin1Char('a');
        else if (line.startsWith(QLatin1String("Detected endActivityWithOptions is present, will now end activity <ODActivity ")))
            seen += QLatin1Char('e');
        else
            QVERIFY2(line.startsWith(QLatin1String("[ODAppNapManager] ")), qPrintable(line));
    }
    QCOMPARE(seen, lines);
    QCOMPARE(ODAppNapManager::hasProtectedSession(), heldAfter);
    // Two inhibitors while a session is held, one from each service. None when a session is held
    // but no service answered.
    QCOMPARE(ODAppNapManager::heldInhibitorCount(), heldAfter && offered ? 2 : 0);
    // Each begin that really starts a session logs this once when nothing is offered, so the count
    // equals the number of 'b' letters.
    if (!offered) {
        QCOMPARE(log.count(QStringLiteral("[ODAppNapManager] no sleep or idle inhibitor is offered here; nothing keeps the machine awake")),
                 lines.count(QLatin1Char('b')));
    }

    const QStringList logindCalls = m_logind->calls();
    QCOMPARE(logindCalls.size(), inhibitorsTaken);
    for (const QString& call : logindCalls)
        QCOMPARE(call, QStringLiteral("sleep:idle|Ondelo|%1|block").arg(kReason));
    // Held pipes are those whose write end the guard has not yet closed, i.e. taken minus
    // released.
    QCOMPARE(m_logind->heldCount(), inhibitorsTaken - inhibitorsReleased);

    const QStringList screenSaverCalls = m_screenSaver->calls();
    QCOMPARE(screenSaverCalls.filter(QStringLiteral("Inhibit|Ondelo|") + kReason).size(), inhibitorsTaken);
    const QStringList given = screenSaverCalls.filter(QRegularExpression(QStringLiteral("^UnInhibit\\|")));
    QCOMPARE(given.size(), inhibitorsReleased);
    // Each cookie given back is the one received for that session.
    const QList<uint> issued = m_screenSaver->issued();
    // Releases are expected in the same order as the cookies were issued. For example, in "two
    // broadcasts" UnInhibit carries the first session's cookie, then the second's.
    for (int i = 0; i < given.size(); ++i)
        QCOMPARE(given.at(i), QStringLiteral("UnInhibit|%1").arg(issued.at(i)));
}

void TestAppNapManager::newManagerReleasesWhatWasHeld()
{
    offerServices(true);
    ODAppNapManager first;
    first.beginProtectedSession();
    QCOMPARE(ODAppNapManager::heldInhibitorCount(), 2);
    QCOMPARE(m_logind->heldCount(), 1);

    // Built while first still lives, so the state being checked is shared across instances and not
    // per object.
    ODAppNapManager second;
    QVERIFY(!ODAppNapManager::hasProtectedSession());
    QCOMPARE(ODAppNapManager::heldInhibitorCount(), 0);
    QCOMPARE(m_logind->heldCount(), 0);
    // The first session's screen-saver cookie is returned exactly once.
    QCOMPARE(m_screenSaver->calls().filter(QStringLiteral("UnInhibit|")).size(), 1);
}

int main(int argc, char** argv)
{
    // One private bus answers for both the system and the session bus.
    ODPrivateBus bus;
    QString error;
    if (!bus.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 2;
    }
    // Runs before QCoreApplication exists and before any test connects, so every bus lookup in the
    // process reaches the private daemon.
    bus.applyToThisProcess(true);
    s_busAddress = bus.address();

    QCoreApplication application(argc, argv);
    TestAppNapManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appnapmanager.moc"
