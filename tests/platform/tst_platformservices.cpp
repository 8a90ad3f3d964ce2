// The system services the application object sets up at start and calls later:
// crash reporter, updater, nap guard, default output device.

#include "app/ondelosettings.h"
#include "common/odlogcapture.h"
#include "platform/odappnapmanager.h"
#include "platform/odautoupdater.h"
#include "platform/odcrashreporter.h"
#include "platform/odsystemoutputdevice.h"

#include <QtTest>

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
        ODLogCapture log;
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
        ODLogCapture log;
        guard.endProtectedSession();
        QVERIFY(log.lines().isEmpty());
    }
    {
        ODLogCapture log;
        guard.beginProtectedSession();
        guard.beginProtectedSession();
        QVERIFY(ODAppNapManager::hasProtectedSession());
        QCOMPARE(log.lines().size(), 2);
        QCOMPARE(log.lines().at(0), QStringLiteral("Detected beginActivityWithOptions is present, will now begin activity"));
        QVERIFY(log.lines().at(1).startsWith(QStringLiteral("Already have protected session ")));
        QVERIFY(log.lines().at(1).endsWith(QStringLiteral(" so not starting another")));
    }
    {
        ODLogCapture log;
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
    ODLogCapture log;
    ODResetSystemDefaultOutputDevice();
    QVERIFY(log.lines().isEmpty());
}

void TestPlatformServices::outputDeviceSwitchThatCannotReadTheDefaultRemembersNothing()
{
    // There is no system output control behind this build yet: reading the
    // default fails, the switch is still tried, and a reset has nothing to restore.
    {
        ODLogCapture log;
        ODSetSystemDefaultOutputDevice(7);
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(log.lines().at(0).startsWith(QStringLiteral("Error storing current default output device, error code ")));
        QCOMPARE(log.lines().at(1), QStringLiteral("Failed setting 7 as default output device"));
    }
    ODLogCapture log;
    ODResetSystemDefaultOutputDevice();
    QVERIFY(log.lines().isEmpty());
}

QTEST_GUILESS_MAIN(TestPlatformServices)
#include "tst_platformservices.moc"
