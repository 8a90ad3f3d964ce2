// The system services the application object sets up at start and calls later:
// crash reporter, updater, nap guard, default output device.

#include "app/ondelosettings.h"
#include "platform/odappnapmanager.h"
#include "platform/odautoupdater.h"
#include "platform/odcrashreporter.h"
#include "platform/odsystemoutputdevice.h"

#include <QtTest>

namespace {

QStringList s_captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    s_captured << message;
}

// Everything logged while it lives, in order.
class LogCapture
{
public:
    LogCapture() { s_captured.clear(); m_previous = qInstallMessageHandler(capture); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_captured; }

private:
    QtMessageHandler m_previous;
};

} // namespace

class TestPlatformServices : public QObject
{
    Q_OBJECT

private slots:
    void crashReporterKeepsItsSetup();
    void updaterOffersButNeverDownloads();
    void napGuardHoldsOneActivity();
    void outputDeviceResetWithoutSwitchDoesNothing();
    void outputDeviceSwitchThatCannotReadTheDefaultRemembersNothing();
};

void TestPlatformServices::crashReporterKeepsItsSetup()
{
    {
        // Quiet mode before set-up has nothing to act on.
        LogCapture log;
        ODSetAutoSendCrashReports(true);
        QVERIFY(!ODCrashReporterCurrentSetup().initialised);
        QVERIFY(!ODCrashReporterCurrentSetup().quietMode);
    }
    QString logPath = QStringLiteral("/tmp/some folder/ondelo.log");
    ODInitialiseBugSplat(logPath);
    ODCrashReporterSetup setup = ODCrashReporterCurrentSetup();
    QVERIFY(setup.initialised);
    QCOMPARE(setup.database, QStringLiteral("ycapbi_fzk"));
    QCOMPARE(setup.applicationName, QStringLiteral("Ondelo"));
    QCOMPARE(setup.version, QStringLiteral("31.5"));
    QCOMPARE(setup.attachedFiles, QStringList{logPath});
    QVERIFY(!setup.quietMode);

    ODSetAutoSendCrashReports(true);
    QVERIFY(ODCrashReporterCurrentSetup().quietMode);
    ODSetAutoSendCrashReports(false);
    QVERIFY(!ODCrashReporterCurrentSetup().quietMode);
}

void TestPlatformServices::updaterOffersButNeverDownloads()
{
    const QString feed = OndeloSettings().getLoginHost() + QStringLiteral("/updates.xml?version=31.5");
    ODMacSparkleAutoUpdater updater(feed);
    QCOMPARE(updater.feedURL(), feed);
    QCOMPARE(updater.userAgent(), OndeloSettings().getUserAgent());
    QVERIFY(updater.automaticallyChecksForUpdates());
    QVERIFY(!updater.automaticallyDownloadsUpdates());
}

void TestPlatformServices::napGuardHoldsOneActivity()
{
    ODAppNapManager guard;
    QVERIFY(!ODAppNapManager::hasProtectedSession());
    {
        LogCapture log;
        guard.endProtectedSession();
        QVERIFY(log.lines().isEmpty());
    }
    {
        LogCapture log;
        guard.beginProtectedSession();
        guard.beginProtectedSession();
        QVERIFY(ODAppNapManager::hasProtectedSession());
        QCOMPARE(log.lines().size(), 2);
        QCOMPARE(log.lines().at(0), QStringLiteral("Detected beginActivityWithOptions is present, will now begin activity"));
        QVERIFY(log.lines().at(1).startsWith(QStringLiteral("Already have protected session ")));
        QVERIFY(log.lines().at(1).endsWith(QStringLiteral(" so not starting another")));
    }
    {
        LogCapture log;
        guard.endProtectedSession();
        QVERIFY(!ODAppNapManager::hasProtectedSession());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().at(0).startsWith(QStringLiteral("Detected endActivityWithOptions is present, will now end activity ")));
    }
    // A new manager starts with nothing held.
    guard.beginProtectedSession();
    ODAppNapManager fresh;
    QVERIFY(!ODAppNapManager::hasProtectedSession());
}

void TestPlatformServices::outputDeviceResetWithoutSwitchDoesNothing()
{
    LogCapture log;
    ODResetSystemDefaultOutputDevice();
    QVERIFY(log.lines().isEmpty());
}

void TestPlatformServices::outputDeviceSwitchThatCannotReadTheDefaultRemembersNothing()
{
    // There is no system output control behind this build yet: reading the
    // default fails, the switch is still tried, and a reset has nothing to restore.
    {
        LogCapture log;
        ODSetSystemDefaultOutputDevice(7);
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(log.lines().at(0).startsWith(QStringLiteral("Error storing current default output device, error code ")));
        QCOMPARE(log.lines().at(1), QStringLiteral("Failed setting 7 as default output device"));
    }
    LogCapture log;
    ODResetSystemDefaultOutputDevice();
    QVERIFY(log.lines().isEmpty());
}

QTEST_GUILESS_MAIN(TestPlatformServices)
#include "tst_platformservices.moc"
