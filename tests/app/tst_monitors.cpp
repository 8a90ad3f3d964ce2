// The network and disk watchers of the running application, against the real
// kernel: the test process moves into a network namespace and a mount
// namespace of its own, makes interfaces there with `ip`, and puts the
// application data folder on a small tmpfs whose free space it sets exactly.
// With --live it runs one long case instead: the engine on air to a real
// icecast2 in a second network namespace at the far end of a veth cable,
// whose link is taken away and given back.

#include "app/odapplication.h"
#include "app/odreachabilitymonitor.h"
#include "app/odsysmonitor.h"
#include "common/odchildprocess.h"
#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "common/odtestapplication.h"
#include "common/odtestenvironment.h"
#include "common/odtesticecastserver.h"
#include "common/odteststatusrecorder.h"
#include "engine/diskrecorder.h"
#include "engine/ondelobroadcaster.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr quint64 kMiB = 1024 * 1024;
// Big enough for the database the application keeps there, small enough to fill in a moment.
constexpr int kDataFolderSizeMiB = 128;

bool s_isolated = false;
bool s_live = false;
QString s_isolationError;

// Runs a command inside this process's namespaces; the output on failure.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')),
                                                      QString::fromLocal8Bit(process.readAll()));
    return QString();
}

QString ip(const QString& arguments)
{
    return run(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
}

// A point-to-point interface as a VPN makes it; it has a carrier while this
// process holds it open, and goes when closed.
int openTunnel(const char* name)
{
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct ifreq request = {};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    ::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

quint64 freeBytes(const QString& path)
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return quint64(info.f_bavail) * quint64(info.f_frsize);
}

} // namespace

class TestMonitors : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reachabilityRule_data();
    void reachabilityRule();
    void applicationReportsOnlyChanges();

    void freeSpaceThreshold_data();
    void freeSpaceThreshold();
    void freeSpaceOfAFolderThatCannotBeMeasured();
    void recordingFollowsTheRoomOnDisk();

private:
    QString dataFolder() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    }
    QString ballastPath() const { return dataFolder() + QStringLiteral("/ballast"); }
    // A ballast file that takes all the free space but `leaveFreeBytes`, or
    // with 0 until the file system refuses more.
    bool fillLeaving(quint64 leaveFreeBytes);

    int m_tunnel = -1;
};

void TestMonitors::init()
{
    if (!s_isolated)
        QSKIP(qPrintable(QStringLiteral("needs its own network and mount namespace (run as root): ") + s_isolationError));
}

void TestMonitors::cleanup()
{
    // Back to a namespace with only a loop-back interface, down.
    if (m_tunnel >= 0)
        ::close(m_tunnel);
    m_tunnel = -1;
    for (const QString& link : {QStringLiteral("odveth0"), QStringLiteral("odveth2")})
        ip(QStringLiteral("link del ") + link);
    ip(QStringLiteral("link set lo down"));
    QFile::remove(ballastPath());
}

void TestMonitors::reachabilityRule_data()
{
    QTest::addColumn<bool>("withTunnel");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("reachable");

    const QString veth = QStringLiteral("link add odveth0 type veth peer name odveth1");
    // Without this the kernel gives each end an IPv6 link-local address when it comes up.
    const QString noAutoAddress = QStringLiteral("link set odveth0 addrgenmode none");
    const QString noAutoAddressFarEnd = QStringLiteral("link set odveth1 addrgenmode none");
    const QString address = QStringLiteral("addr add 10.77.0.1/24 dev odveth0");
    const QString up = QStringLiteral("link set odveth0 up");
    // The far end of the cable: without it the link has no carrier.
    const QString farEndUp = QStringLiteral("link set odveth1 up");
    const QStringList tunnelUp{QStringLiteral("addr add 10.78.0.1 peer 10.78.0.2 dev odtun0"),
                               QStringLiteral("link set odtun0 up")};

    QTest::newRow("nothing up") << false << QStringList{} << false;
    QTest::newRow("loop-back up, with addresses") << false << QStringList{QStringLiteral("link set lo up")} << false;
    QTest::newRow("up without any address") << false << QStringList{veth, noAutoAddress, noAutoAddressFarEnd, up, farEndUp}
                                              << false;
    QTest::newRow("address on an interface that is down") << false << QStringList{veth, noAutoAddress, address, farEndUp}
                                                          << false;
    QTest::newRow("address, cable unplugged") << false << QStringList{veth, noAutoAddress, address, up} << false;
    QTest::newRow("point-to-point with an address (VPN)") << true << tunnelUp << false;
    QTest::newRow("up with an IPv4 address") << false << QStringList{veth, noAutoAddress, address, up, farEndUp} << true;
    QTest::newRow("up with only its IPv6 link-local address") << false << QStringList{veth, up, farEndUp} << true;
    QTest::newRow("one usable among unusable ones")
        << true
        << (QStringList{QStringLiteral("link set lo up")} + tunnelUp
            + QStringList{QStringLiteral("link add odveth2 type veth peer name odveth3"),
                          QStringLiteral("addr add 10.79.0.1/24 dev odveth2"), QStringLiteral("link set odveth2 up"),
                          QStringLiteral("link set odveth3 up")})
        << true;
}

void TestMonitors::reachabilityRule()
{
    QFETCH(bool, withTunnel);
    QFETCH(QStringList, commands);
    QFETCH(bool, reachable);

    if (withTunnel) {
        m_tunnel = openTunnel("odtun0");
        QVERIFY2(m_tunnel >= 0, strerror(errno));
    }
    for (const QString& command : commands) {
        const QString error = ip(command);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // The carrier and an IPv6 link-local address arrive a moment after the link comes up.
    if (reachable)
        QTRY_VERIFY_WITH_TIMEOUT(ODReachabilityMonitor::isReachable(QNetworkInterface::allInterfaces()), 10000);
    else
        QTest::qWait(500);
    QCOMPARE(ODReachabilityMonitor::isReachable(QNetworkInterface::allInterfaces()), reachable);
}

void TestMonitors::applicationReportsOnlyChanges()
{
    ODApplication* application = ODApplication::instance();
    ODReachabilityMonitor* monitor = application->reachabilityMonitor();
    QVERIFY(monitor);
    QCOMPARE(monitor->parent(), application);
    // The cases above came and went while it polled; settle on no usable network.
    QTRY_VERIFY_WITH_TIMEOUT(!application->isNetworkReachable(), 10000);

    ODLogCapture log;
    QSignalSpy relayed(application, &ODApplication::networkReachabilityChanged);
    const QString upLine = QStringLiteral("[ODReachabilityMonitor] network reachability changed to: true");
    const QString downLine = QStringLiteral("[ODReachabilityMonitor] network reachability changed to: false");

    for (const QString& command : {QStringLiteral("link add odveth0 type veth peer name odveth1"),
                                   QStringLiteral("addr add 10.77.0.1/24 dev odveth0"),
                                   QStringLiteral("link set odveth0 up"), QStringLiteral("link set odveth1 up")}) {
        const QString error = ip(command);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QTRY_COMPARE_WITH_TIMEOUT(relayed.count(), 1, 10000);
    QCOMPARE(relayed.at(0).at(0).toBool(), true);
    QVERIFY(application->isNetworkReachable());

    // More polls while the network stays: no further report.
    QTest::qWait(3 * ODReachabilityMonitor::kPollIntervalMs + 500);
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(log.count(upLine), 1);

    QVERIFY(ip(QStringLiteral("link del odveth0")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(relayed.count(), 2, 10000);
    QCOMPARE(relayed.at(1).at(0).toBool(), false);
    QVERIFY(!application->isNetworkReachable());
    QTest::qWait(2 * ODReachabilityMonitor::kPollIntervalMs + 500);
    QCOMPARE(relayed.count(), 2);
    QCOMPARE(log.count(downLine), 1);
    QCOMPARE(log.count(upLine), 1);
}

void TestMonitors::freeSpaceThreshold_data()
{
    QTest::addColumn<qint64>("leaveFreeBytes");
    QTest::addColumn<unsigned int>("reportedMiB");
    QTest::addColumn<bool>("aborts");

    QTest::newRow("well above") << qint64(120 * kMiB) << 120u << false;
    QTest::newRow("101 MiB") << qint64(101 * kMiB) << 101u << false;
    QTest::newRow("exactly 100 MiB") << qint64(100 * kMiB) << 100u << true;
    QTest::newRow("a page over 100 MiB rounds down") << qint64(100 * kMiB + 4096) << 100u << true;
    QTest::newRow("99 MiB") << qint64(99 * kMiB) << 99u << true;
    QTest::newRow("full") << qint64(0) << 0u << true;
}

void TestMonitors::freeSpaceThreshold()
{
    QFETCH(qint64, leaveFreeBytes);
    QFETCH(unsigned int, reportedMiB);
    QFETCH(bool, aborts);

    // The ballast takes whatever is free beyond what the row leaves.
    QVERIFY(freeBytes(dataFolder()) > quint64(leaveFreeBytes));
    QVERIFY(fillLeaving(quint64(leaveFreeBytes)));
    QCOMPARE(freeBytes(dataFolder()), quint64(leaveFreeBytes));
    QCOMPARE(SysMonitor::GetFreeDiskSpace(), reportedMiB);

    SysMonitor* monitor = ODApplication::instance()->sysMonitor();
    QVERIFY(monitor);
    QSignalSpy aborted(monitor, &SysMonitor::abortDiskRecording);
    ODLogCapture log;
    monitor->updateSysMonitor();
    QStringList expected{QStringLiteral("[SysMonitor] Free Disk Space: %1 Megabytes").arg(reportedMiB)};
    if (aborts)
        expected << QStringLiteral("[SysMonitor] Run out of disk space, abort disk recording");
    QCOMPARE(log.lines(), expected);
    QCOMPARE(aborted.count(), aborts ? 1 : 0);

    // The check repeats every minute and asks again while space stays low.
    monitor->updateSysMonitor();
    QCOMPARE(aborted.count(), aborts ? 2 : 0);
}

void TestMonitors::freeSpaceOfAFolderThatCannotBeMeasured()
{
    {
        ODLogCapture log;
        QCOMPARE(SysMonitor::GetFreeDiskSpace(QStringLiteral("/no/such/folder")), SysMonitor::kFreeSpaceUnknown);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("GetFreeDiskSpace() failed")});
    }

    // The data folder gone for a moment: the check says so, and neither
    // reports a size nor stops the recording.
    const QString aside = dataFolder() + QStringLiteral(".aside");
    QVERIFY(QDir().rename(dataFolder(), aside));
    SysMonitor monitor;
    QSignalSpy aborted(&monitor, &SysMonitor::abortDiskRecording);
    ODLogCapture log;
    monitor.updateSysMonitor();
    QVERIFY(QDir().rename(aside, dataFolder()));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("GetFreeDiskSpace() failed")});
    QCOMPARE(aborted.count(), 0);
}

bool TestMonitors::fillLeaving(quint64 leaveFreeBytes)
{
    QFile ballast(ballastPath());
    if (!ballast.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(int(kMiB), '\0');
    const quint64 available = freeBytes(dataFolder());
    quint64 left = available > leaveFreeBytes ? available - leaveFreeBytes : 0;
    while (left > 0) {
        const qint64 chunk = qint64(qMin<quint64>(left, kMiB));
        if (ballast.write(block.constData(), chunk) != chunk)
            return leaveFreeBytes == 0;
        left -= quint64(chunk);
    }
    if (leaveFreeBytes > 0)
        return true;
    // What others wrote meanwhile took some of it: to the last byte.
    while (ballast.write(block.constData(), 4096) == 4096) {
    }
    while (ballast.write("x", 1) == 1) {
    }
    return true;
}

// The engine on air (with its silence feed; nothing listens at the server's
// address, so only the recording runs), the data folder filled and emptied
// under it: the recording pauses while the disk is full and goes on by
// itself; the minute check with too little room switches it off, and the
// user switches it on again. The file holds everything but those periods.
void TestMonitors::recordingFollowsTheRoomOnDisk()
{
    ODApplication* application = ODApplication::instance();
    OndeloBroadcaster* engine = application->broadcaster();
    SysMonitor* monitor = application->sysMonitor();
    QVERIFY(engine && monitor);
    QStringList states;
    connect(engine, &OndeloBroadcaster::recordingStateChanged, this, [&states](QString state) { states << state; });
    QElapsedTimer recording;
    connect(engine, &OndeloBroadcaster::recordingStarted, this, [&recording](bool success) {
        if (success)
            recording.start();
    });
    bool stopped = false;
    connect(engine, &OndeloBroadcaster::stopped, this, [&stopped] { stopped = true; });
    ODLogCapture log;

    const QString uid = QStringLiteral("b-disk");
    const QString path = DiskRecorder::filenameForBroadcastUID(uid);
    QMetaObject::invokeMethod(engine, "broadcast", Qt::QueuedConnection, Q_ARG(QString, uid),
                              Q_ARG(QString, QStringLiteral("On a small disk")), Q_ARG(QString, QStringLiteral("Talk")),
                              Q_ARG(QString, QStringLiteral("127.0.0.1")), Q_ARG(int, 9), Q_ARG(QString, QStringLiteral("/live")));
    QTRY_VERIFY_WITH_TIMEOUT(recording.isValid(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 40000, 20000);

    // Full: paused, said once, and the file stays as it is.
    QElapsedTimer full;
    full.start();
    QVERIFY(fillLeaving(0));
    QTRY_COMPARE_WITH_TIMEOUT(states, QStringList{QStringLiteral("paused")}, 10000);
    const qint64 sizeWhileFull = QFileInfo(path).size();
    QTest::qWait(3000);
    QCOMPARE(QFileInfo(path).size(), sizeWhileFull);
    QVERIFY(QFile::remove(ballastPath()));
    const qint64 fullMs = full.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(states, (QStringList{QStringLiteral("paused"), QStringLiteral("resumed")}), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > sizeWhileFull + 40000, 20000);
    QCOMPARE(log.count(QStringLiteral("[Recorder] Failed to write to the recording file: "), false), 1);

    // Room, but too little: the minute check switches recording off, once.
    QElapsedTimer low;
    low.start();
    QVERIFY(fillLeaving(50 * kMiB));
    monitor->updateSysMonitor();
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 3, 10000);
    QCOMPARE(states.last(), QStringLiteral("aborted"));
    // A drain under way when the switch went off may still end.
    QTest::qWait(2 * DiskRecorder::kWriteIntervalMs);
    const qint64 sizeSwitchedOff = QFileInfo(path).size();
    monitor->updateSysMonitor();
    QTest::qWait(2000);
    QCOMPARE(QFileInfo(path).size(), sizeSwitchedOff);
    QVERIFY(QFile::remove(ballastPath()));
    // The switch flipped back on by the user.
    QMetaObject::invokeMethod(engine, "setRecording", Qt::QueuedConnection, Q_ARG(bool, true));
    const qint64 lowMs = low.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 4, 10000);
    QCOMPARE(states.last(), QStringLiteral("on"));
    const qint64 sizeSwitchedOn = QFileInfo(path).size();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > sizeSwitchedOn + 40000, 20000);

    QMetaObject::invokeMethod(engine, "stop", Qt::QueuedConnection);
    const qint64 recordedMs = recording.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 20000);
    QCOMPARE(states.size(), 4);

    // The file is complete once the stop is answered.
    const double expected = (recordedMs - fullMs - lowMs) / 1000.0;
    const double duration = odProbeDuration(path);
    qInfo().noquote() << QStringLiteral("recorded %1 s: %2 s on air, %3 s full, %4 s with too little room")
                             .arg(duration).arg(recordedMs / 1000.0).arg(fullMs / 1000.0).arg(lowMs / 1000.0);
    QVERIFY2(qAbs(duration - expected) <= 1.0, qPrintable(QStringLiteral("%1 s recorded for %2 s").arg(duration).arg(expected)));
}

// The far end of the cable: a network namespace held by a sleeping child,
// with icecast2 running inside it. Deleting this end's link takes the far
// end with it, as pulling the cable out does; the namespace and the server
// stay.
class TestLiveOverTheLink : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void broadcastWaitsForTheLinkAndComesBack();

private:
    QString netnsPath() const { return QStringLiteral("/proc/%1/ns/net").arg(m_farEnd.processId()); }
    // `ip` inside the far end's namespace.
    QString farIp(const QString& arguments)
    {
        return run(QStringLiteral("nsenter"),
                   QStringList{QStringLiteral("--net=") + netnsPath(), QStringLiteral("ip")}
                       + arguments.split(QLatin1Char(' ')));
    }
    QString plugCable();

    static constexpr const char* kNear = "10.77.0.1";
    static constexpr const char* kFar = "10.77.0.2";
    ODChildProcess m_farEnd;
};

void TestLiveOverTheLink::init()
{
    if (!s_isolated)
        QSKIP(qPrintable(QStringLiteral("needs its own network and mount namespace (run as root): ") + s_isolationError));
    m_farEnd.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("sleep"), QStringLiteral("3600")});
    QVERIFY(m_farEnd.waitForStarted(10000));
    // `unshare` has made the new namespace once the child's differs from ours.
    struct stat ours = {};
    QVERIFY(::stat("/proc/self/ns/net", &ours) == 0);
    QVERIFY(QTest::qWaitFor(
        [&] {
            struct stat theirs = {};
            return ::stat(QFile::encodeName(netnsPath()).constData(), &theirs) == 0 && theirs.st_ino != ours.st_ino;
        },
        10000));
    // Loop-back at both ends: free ports are picked on ours, icecast talks to itself on its own.
    for (const QString& error : {ip(QStringLiteral("link set lo up")), farIp(QStringLiteral("link set lo up"))})
        QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLiveOverTheLink::cleanup()
{
    ip(QStringLiteral("link del odveth0"));
    m_farEnd.kill();
    m_farEnd.waitForFinished(10000);
}

QString TestLiveOverTheLink::plugCable()
{
    QString error = ip(QStringLiteral("link add odveth0 type veth peer name odveth1 netns %1").arg(m_farEnd.processId()));
    for (const QString& command : {QStringLiteral("addr add %1/24 dev odveth0").arg(QLatin1String(kNear)),
                                   QStringLiteral("link set odveth0 up")}) {
        if (error.isEmpty())
            error = ip(command);
    }
    for (const QString& command : {QStringLiteral("addr add %1/24 dev odveth1").arg(QLatin1String(kFar)),
                                   QStringLiteral("link set odveth1 up")}) {
        if (error.isEmpty())
            error = farIp(command);
    }
    return error;
}

void TestLiveOverTheLink::broadcastWaitsForTheLinkAndComesBack()
{
    const QString mount = QStringLiteral("/live");
    ODApplication* application = ODApplication::instance();
    QString error = plugCable();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(application->isNetworkReachable(), 10000);

    ODTestIcecastServer icecast(QDir::temp().filePath(QStringLiteral("icecast")));
    icecast.setNetwork({QStringLiteral("nsenter"), QStringLiteral("--net=") + netnsPath()}, QLatin1String(kFar),
                       QLatin1String(kNear));
    icecast.addAdmittingMount(mount);
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));

    // The engine on air with its silence feed (no input device is open).
    OndeloBroadcaster* engine = application->broadcaster();
    ODTestStatusRecorder statuses;
    statuses.attach(engine, &OndeloBroadcaster::connectionStatusChanged, this);
    QList<bool> attempts;
    connect(engine, &OndeloBroadcaster::broadcastAttempted, this,
            [&attempts](bool success, bool) { attempts.append(success); });
    ODLogCapture log;
    QMetaObject::invokeMethod(engine, "setEncoderType", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("mp3lame")));
    QMetaObject::invokeMethod(engine, "broadcast", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("b-link")),
                              Q_ARG(QString, QStringLiteral("Over the cable")), Q_ARG(QString, QStringLiteral("Talk")),
                              Q_ARG(QString, icecast.host()), Q_ARG(int, icecast.port()), Q_ARG(QString, mount));
    QVERIFY2(statuses.waitFor(QStringLiteral("connected"), 0, 30000) == 0,
             qPrintable(statuses.texts().join(QLatin1Char(',')) + icecast.errorLog()));
    QVERIFY(icecast.waitForSource(mount, 20000));
    QTRY_VERIFY_WITH_TIMEOUT(icecast.dump(mount).size() > 8000, 20000);

    // The cable goes: the network is gone at once, while the socket still
    // takes every write into its buffer.
    log.clear();
    QVERIFY(ip(QStringLiteral("link del odveth0")).isEmpty());
    QVERIFY(log.waitFor(QStringLiteral("[ODReachabilityMonitor] network reachability changed to: false"), 10000));
    // Three attempts 2 s apart find no route; the fourth waits 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(statuses.texts().count(QStringLiteral("waiting 5")) == 1, 60000);
    const QStringList whileUnplugged = statuses.texts();

    // The client answered the reachability report itself, before any write
    // went unconfirmed or the socket failed.
    const QStringList lines = log.lines();
    const int unreachable = lines.indexOf(QStringLiteral("[ODReachabilityMonitor] network reachability changed to: false"));
    const int firstTrigger = lines.indexOf(QStringLiteral("[ODIcecastClient] triggerReconnectionProcess"));
    QVERIFY2(unreachable >= 0 && firstTrigger > unreachable, qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString& line : lines.mid(0, firstTrigger)) {
        QVERIFY2(!line.startsWith(QStringLiteral("[ODIcecastClient] No write confirmation")), qPrintable(line));
        QVERIFY2(!line.startsWith(QStringLiteral("[ODIcecastClient] Error after a connection")), qPrintable(line));
    }

    // The cable back: the client's own schedule brings it on air again, once
    // icecast has let the abandoned source go.
    const int dumpBeforeReturn = icecast.dump(mount).size();
    error = plugCable();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(log.waitFor(QStringLiteral("[ODReachabilityMonitor] network reachability changed to: true"), 10000));
    QVERIFY2(statuses.waitFor(QStringLiteral("connected"), 1, 90000) > 0,
             qPrintable(statuses.texts().join(QLatin1Char(',')) + icecast.errorLog()));
    QVERIFY(icecast.waitForSource(mount, 20000));
    QTRY_VERIFY_WITH_TIMEOUT(icecast.dump(mount).size() > dumpBeforeReturn + 8000, 30000);
    QCOMPARE(icecast.sourceStats(mount).value(QStringLiteral("server_name")), QStringLiteral("Over the cable"));
    QVERIFY(icecast.authenticationRequests() >= 2);

    // "connected", then per lost connection "waiting" with the schedule's
    // delay and "reconnecting", until "connected" again; both connections
    // answered as successful attempts.
    const QStringList texts = statuses.texts();
    const QStringList firstAttempts{"connected", "waiting 2", "reconnecting", "waiting 2",
                                    "reconnecting", "waiting 2", "reconnecting", "waiting 5"};
    QVERIFY2(whileUnplugged.mid(0, firstAttempts.size()) == firstAttempts, qPrintable(texts.join(QLatin1Char(','))));
    QVERIFY2(texts.size() % 2 == 0 && texts.first() == QLatin1String("connected")
                 && texts.last() == QLatin1String("connected"),
             qPrintable(texts.join(QLatin1Char(','))));
    for (int i = 1; i + 1 < texts.size(); i += 2) {
        const int attempt = i / 2;
        const QString wait = QStringLiteral("waiting %1").arg(attempt < 3 ? 2 : (attempt < 10 ? 5 : 15));
        QVERIFY2(texts.at(i) == wait && texts.at(i + 1) == QLatin1String("reconnecting"),
                 qPrintable(texts.join(QLatin1Char(','))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(attempts, (QList<bool>{true, true}), 10000);

    QMetaObject::invokeMethod(engine, "stop", Qt::QueuedConnection);
    QVERIFY(QTest::qWaitFor([&] { return icecast.sourceStats(mount).isEmpty(); }, 20000));
}

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "--live") == 0)
            s_live = true;
        else
            arguments.push_back(argv[i]);
    }
    argc = int(arguments.size());
    argv = arguments.data();

    // Before any thread exists: a process with threads cannot change its mount namespace.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        s_isolationError = QString::fromLocal8Bit(strerror(errno));
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Our mounts must never reach the rest of the machine.
        s_isolationError = QStringLiteral("private mounts: ") + QString::fromLocal8Bit(strerror(errno));
    } else {
        s_isolated = true;
    }

    ODTestEnvironment environment;
    if (!environment.isValid())
        return 2;
    // Quiet: the main window's own start-up would talk to a service that is not there.
    if (!odUseEmptyRootDocument(environment))
        return 2;
    if (s_isolated) {
        const QByteArray options = QByteArray("size=") + QByteArray::number(kDataFolderSizeMiB) + "m,mode=0755";
        if (::mount("tmpfs", QFile::encodeName(environment.dataHome()).constData(), "tmpfs", 0, options.constData()) != 0) {
            s_isolated = false;
            s_isolationError = QStringLiteral("tmpfs: ") + QString::fromLocal8Bit(strerror(errno));
        }
    }
    environment.applyToThisProcess();

    int result = 0;
    {
        QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
        QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));
        ODApplication application(argc, argv);
        application.init();
        odWaitForBroadcasterStartUp();

        if (s_live) {
            TestLiveOverTheLink test;
            result = QTest::qExec(&test, argc, argv);
        } else {
            TestMonitors test;
            result = QTest::qExec(&test, argc, argv);
        }
        application.cleanUp();
    }
    if (s_isolated)
        ::umount2(QFile::encodeName(environment.dataHome()).constData(), MNT_DETACH);
    return result;
}

#include "tst_monitors.moc"
