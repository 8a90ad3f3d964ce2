/*
 * Tests OndeloSettings from outside. It checks the user-agent string built from an
 * operating-system version and a locale, the fixed facts its getters return, and that QML can find
 * each getter through the meta-object. It also checks that two instances agree and that
 * construction logs the API host. The table rows call userAgentFor directly, so the version rule
 * is tested apart from the machine running the test; the other tests build default instances and
 * so see this machine.
 */
#include "app/ondelosettings.h"

#include <QRegularExpression>
#include <QtTest>

class TestOndeloSettings : public QObject
{
    Q_OBJECT

private slots:
    void userAgentNamesTheOperatingSystem_data();
    void userAgentNamesTheOperatingSystem();
    void userAgentOnThisSystem();
    void gettersHoldTheServiceFacts();
    void copiesAreEqual();
    void constructionLogsTheApiHost();
};

// In this table only MacOS with major 10 and minor 6 to 12 is named, as "Intel Mac OS X
// 10_<minor>". Any other type, major or minor gives "Unsupported". The locale name is appended as
// given, so 10.7 with fr_FR ends "10_7; fr_FR)". The "Macintosh" prefix and 31.5 stay the same
// even for the Windows and Linux rows.
void TestOndeloSettings::userAgentNamesTheOperatingSystem_data()
{
    QTest::addColumn<int>("osType");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");

    QTest::newRow("10.5 is too old") << int(QOperatingSystemVersion::MacOS) << 10 << 5 << "en_US" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS Unsupported; en_US)";
    QTest::newRow("10.6") << int(QOperatingSystemVersion::MacOS) << 10 << 6 << "en_US" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS X 10_6; en_US)";
    QTest::newRow("10.7") << int(QOperatingSystemVersion::MacOS) << 10 << 7 << "fr_FR" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS X 10_7; fr_FR)";
    QTest::newRow("10.8") << int(QOperatingSystemVersion::MacOS) << 10 << 8 << "en_US" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS X 10_8; en_US)";
    QTest::newRow("10.9") << int(QOperatingSystemVersion::MacOS) << 10 << 9 << "en_US" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS X 10_9; en_US)";
    QTest::newRow("10.10") << int(QOperatingSystemVersion::MacOS) << 10 << 10 << "de_DE" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS X 10_10; de_DE)";
    QTest::newRow("10.11, the documented example") << int(QOperatingSystemVersion::MacOS) << 10 << 11 << "en_GB" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS X 10_11; en_GB)";
    QTest::newRow("10.12") << int(QOperatingSystemVersion::MacOS) << 10 << 12 << "en_US" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS X 10_12; en_US)";
    QTest::newRow("10.13 is too new") << int(QOperatingSystemVersion::MacOS) << 10 << 13 << "en_US" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS Unsupported; en_US)";
    QTest::newRow("11.0 is not 10.x") << int(QOperatingSystemVersion::MacOS) << 11 << 0 << "en_US" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS Unsupported; en_US)";
    QTest::newRow("12.6 has a minor in range but another major") << int(QOperatingSystemVersion::MacOS) << 12 << 6 << "en_US" << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS Unsupported; en_US)";
    QTest::newRow("Windows 10") << int(QOperatingSystemVersion::Windows) << 10 << 8 << "en_US"
                                << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS Unsupported; en_US)";
    QTest::newRow("Linux (unknown to Qt)") << int(QOperatingSystemVersion::Unknown) << 6 << 1 << "C"
                                           << "Ondelo App 31.5 (Macintosh; U; Intel Mac OS Unsupported; C)";
}

void TestOndeloSettings::userAgentNamesTheOperatingSystem()
{
    QFETCH(int, osType);
    QFETCH(int, major);
    QFETCH(int, minor);
    // The table stores the type as an int, so it is cast back to OSType here to build a version
    // that is not the running system's.
    const QOperatingSystemVersion os(QOperatingSystemVersion::OSType(osType), major, minor);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QCOMPARE(OndeloSettings::userAgentFor(os, QLocale(locale)), expected);
}

void TestOndeloSettings::userAgentOnThisSystem()
{
    // This system is no macOS release of the table: the service must see it as unsupported.
    const OndeloSettings settings;
    // The locale part comes from QLocale::system().name(), so the expected string follows whatever
    // locale the test machine has.
    QCOMPARE(settings.getUserAgent(),
             QStringLiteral("Ondelo App 31.5 (Macintosh; U; Intel Mac OS Unsupported; %1)").arg(QLocale::system().name()));
}

void TestOndeloSettings::gettersHoldTheServiceFacts()
{
    const OndeloSettings settings;
    QCOMPARE(settings.getVersionString(), QStringLiteral("31.5"));
    QCOMPARE(settings.getPlatform(), QStringLiteral("OSX"));
    QVERIFY(settings.usingSSL());
    QCOMPARE(settings.getWsChannelPresence(), QStringLiteral("presence-production;crowd;"));
    QCOMPARE(settings.getWsChannelPrefix(), QStringLiteral("production;"));
    QCOMPARE(settings.organizationName(), QStringLiteral("ondelo"));
    QCOMPARE(settings.applicationName(), QStringLiteral("Broadcaster"));

    // The service is only ever reached over TLS.
    const QRegularExpression baseUrl(QStringLiteral("^https://[^/\\s]+(/[^\\s]*[^/\\s])?$"));
    for (const QString& host : {settings.getApiHost(), settings.getLoginHost()})
        QVERIFY2(baseUrl.match(host).hasMatch(), qPrintable(host));
    QVERIFY2(settings.getWsUrlInfo().endsWith(QStringLiteral("/sockets/info")), qPrintable(settings.getWsUrlInfo()));
    QVERIFY(baseUrl.match(settings.getWsUrlInfo().chopped(int(qstrlen("/sockets/info")))).hasMatch());
    // The client id must be exactly 31 characters, each a lowercase letter or a digit.
    QVERIFY2(QRegularExpression(QStringLiteral("^[a-z0-9]{31}$")).match(settings.getApiClientId()).hasMatch(),
             qPrintable(settings.getApiClientId()));
    QVERIFY2(QRegularExpression(QStringLiteral("^UA-\\d{7}-\\d{2}$")).match(settings.getAnalyticsPropertyId()).hasMatch(),
             qPrintable(settings.getAnalyticsPropertyId()));
    QVERIFY2(QRegularExpression(QStringLiteral("^https?://[^/\\s]+/\\S*$")).match(settings.getAnalyticsUrl()).hasMatch(),
             qPrintable(settings.getAnalyticsUrl()));

    // QML reaches every getter by name.
    const QMetaObject* meta = settings.metaObject();
    // indexOfMethod takes a normalized signature and returns -1 for anything the meta-object does
    // not know. So each of these twelve names must be a slot or invokable.
    for (const char* getter : {"getApiHost()", "getLoginHost()", "getApiClientId()", "getVersionString()",
                               "getAnalyticsPropertyId()", "usingSSL()", "getPlatform()", "getUserAgent()",
                               "getWsUrlInfo()", "getWsChannelPresence()", "getWsChannelPrefix()",
                               "getAnalyticsUrl()"}) {
        QVERIFY2(meta->indexOfMethod(getter) >= 0, getter);
    }
}

void TestOndeloSettings::copiesAreEqual()
{
    const OndeloSettings first;
    // The pause separates the two constructions in time, so a value taken from the moment of
    // construction would show up as a mismatch below.
    QTest::qWait(20);
    const OndeloSettings second;
    QCOMPARE(second.getApiHost(), first.getApiHost());
    QCOMPARE(second.getLoginHost(), first.getLoginHost());
    QCOMPARE(second.getApiClientId(), first.getApiClientId());
    QCOMPARE(second.getAnalyticsPropertyId(), first.getAnalyticsPropertyId());
    QCOMPARE(second.getUserAgent(), first.getUserAgent());
    QCOMPARE(second.getWsUrlInfo(), first.getWsUrlInfo());
    QCOMPARE(second.getAnalyticsUrl(), first.getAnalyticsUrl());
}

void TestOndeloSettings::constructionLogsTheApiHost()
{
    // The temporary OndeloSettings() that supplies the expected host is built before ignoreMessage
    // is registered, so its own log line prints normally. Only the next construction must produce
    // the message, or QTest fails on the unmatched ignore.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Initializing API hostname: ") + OndeloSettings().getApiHost()));
    // This instance is never read. It exists only so its construction emits the expected debug
    // line.
    const OndeloSettings settings;
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI objects.
QTEST_GUILESS_MAIN(TestOndeloSettings)
#include "tst_ondelosettings.moc"
