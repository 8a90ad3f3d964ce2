// The settings store as the scene sees it, across runs of the real program
// (od-window with a scene of the test), judged on the INI file it leaves.

#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odwindowscene.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

namespace {

// Every case runs this one scene; its first argument picks the action: write, read, remove,
// crashreports or signin.
const QString kScene = QStringLiteral(OD_TEST_SCENES_DIR "/settings.qml");

// The INI file the program keeps under the environment's config home; the cases seed it and read
// it back directly with QSettings.
QString settingsPath(const ODTestEnvironment& environment)
{
    return environment.configHome() + QStringLiteral("/ondelo/Ondelo.conf");
}

// Runs the scene until the program has quit on its own.
bool runToEnd(ODWindowScene& scene, const QStringList& arguments)
{
    // Fails when the scene cannot start or has not finished within 60 seconds.
    if (!scene.start(kScene, arguments) || !scene.process().waitForFinished(60000))
        return false;
    // Success needs a normal exit, exit code 0 and the "Bye bye" line, so a crash or any other
    // exit code fails the run.
    return scene.process().exitStatus() == QProcess::NormalExit && scene.process().exitCode() == 0
        && scene.output().contains(QStringLiteral("Bye bye"));
}

// The program empties these keys at every start, yet keeps them in the file; other keys are left
// as they were.
const QStringList kBuildKeys = {
    QStringLiteral("ONDELO_VERSION"),      QStringLiteral("ONDELO_OS"),    QStringLiteral("ONDELO_APIHOST"),
    QStringLiteral("ONDELO_APICLIENTID"),  QStringLiteral("ONDELO_LOGINHOST"),
    QStringLiteral("ONDELO_ANALYTICS_ID"), QStringLiteral("ONDELO_WSURL"), QStringLiteral("ONDELO_WSCHANNEL_PRESENCE"),
    QStringLiteral("ONDELO_WSCHANNEL_PREFIX"),
};

} // namespace

// Each case makes its own ODTestEnvironment, so it starts from an empty config home and runs its
// own processes.
class TestWindowSettings : public QObject
{
    Q_OBJECT

private slots:
    void valueFormsAcrossRuns();
    void buildKeysAreEmptiedAtEveryStart();
    void removeKeys_data();
    void removeKeys();
    void crashReportChoiceIsStoredAsText();
    void storeIsTheUsersAlone_data();
    void storeIsTheUsersAlone();
};

void TestWindowSettings::valueFormsAcrossRuns()
{
    // Both runs share this environment, so the second run reads the file the first run left.
    ODTestEnvironment environment;
    QJsonObject sameRun;
    {
        // The braces destroy the first scene before the second one starts.
        ODWindowScene scene(environment.processEnvironment());
        QVERIFY2(runToEnd(scene, {QStringLiteral("write")}), qPrintable(scene.output()));
        // The "values" report gives each key as an object holding its "type" and its "value".
        sameRun = scene.events(QStringLiteral("values")).value(0);
    }
    QJsonObject nextRun;
    {
        ODWindowScene scene(environment.processEnvironment());
        QVERIFY2(runToEnd(scene, {QStringLiteral("read")}), qPrintable(scene.output()));
        nextRun = scene.events(QStringLiteral("values")).value(0);
    }
    // Checked after both runs, so an empty report from either run fails the case.
    QVERIFY(!sameRun.isEmpty() && !nextRun.isEmpty());

    // Returns the {type, value} object reported for a key, or an empty object when the key is
    // missing from the report.
    const auto form = [](const QJsonObject& report, const QString& key) {
        return report.value(QStringLiteral("values")).toObject().value(key).toObject();
    };
    // Returns only the type name, such as "number", "boolean", "string", "object" or "array".
    const auto type = [&form](const QJsonObject& report, const QString& key) {
        return form(report, key).value(QStringLiteral("type")).toString();
    };

    // The run that wrote them still holds the scene's own values.
    QCOMPARE(type(sameRun, QStringLiteral("ONDELO_USER_DATA/42/first_used_app_at")), QStringLiteral("number"));
    // Within the writing run a boolean is still a boolean.
    QCOMPARE(type(sameRun, QStringLiteral("ONDELO_USER_DATA/42/flag_as_boolean")), QStringLiteral("boolean"));

    // From the next run on, numbers and booleans come back as text...
    QCOMPARE(form(nextRun, QStringLiteral("ONDELO_USER_DATA/42/first_used_app_at")).value(QStringLiteral("value")),
             QJsonValue(QStringLiteral("1765500000")));
    // Even a zero comes back as the text "0".
    QCOMPARE(form(nextRun, QStringLiteral("ONDELO_USER_DATA/42/fb_auth_token_expires")).value(QStringLiteral("value")),
             QJsonValue(QStringLiteral("0")));
    QCOMPARE(form(nextRun, QStringLiteral("ONDELO_BROADCAST_CATEGORY")).value(QStringLiteral("value")),
             QJsonValue(QStringLiteral("12")));
    QCOMPARE(form(nextRun, QStringLiteral("ONDELO_USER_DATA/42/flag_as_boolean")).value(QStringLiteral("value")),
             QJsonValue(QStringLiteral("false")));
    // ...which the scene can still subtract, while "false" is a non-empty, truthy text.
    for (const QJsonObject& report : {sameRun, nextRun})
        QCOMPARE(report.value(QStringLiteral("secondsSinceFirstUse")).toInt(), 100);
    // The next run reads the text "false", which is truthy; the writing run still held a real
    // false.
    QCOMPARE(nextRun.value(QStringLiteral("booleanIsTruthy")).toBool(), true);
    // In the writing run the value is a real boolean, so it is falsy.
    QCOMPARE(sameRun.value(QStringLiteral("booleanIsTruthy")).toBool(), false);

    // Texts, maps and lists keep their form; an empty text is a present value.
    for (const QJsonObject& report : {sameRun, nextRun}) {
        // snaptogrid is written as the text "0", so both runs report the same text.
        QCOMPARE(form(report, QStringLiteral("ONDELO_USER_DATA/42/mixer/snaptogrid")).value(QStringLiteral("value")),
                 QJsonValue(QStringLiteral("0")));
        // An empty token is reported as an empty text, not as a missing key.
        QCOMPARE(form(report, QStringLiteral("ONDELO_AUTHTOKEN")).value(QStringLiteral("value")),
                 QJsonValue(QString()));
        // When the stored value is an empty text, asking with a default returns that empty text,
        // not the default.
        QCOMPARE(report.value(QStringLiteral("emptyStringWithDefault")), QJsonValue(QString()));
        // The encoder options map keeps its number values as numbers in both runs.
        const QJsonObject options = form(report, QStringLiteral("ONDELO_USER_DATA/42/encoder_options"));
        QCOMPARE(options.value(QStringLiteral("type")).toString(), QStringLiteral("object"));
        // In the hq entry, bits_per_second is 128000 and aac_aot is 2.
        const QJsonObject hq = options.value(QStringLiteral("value")).toObject().value(QStringLiteral("hq")).toObject();
        QCOMPARE(hq.value(QStringLiteral("bits_per_second")).toInt(), 128000);
        QCOMPARE(hq.value(QStringLiteral("aac_aot")).toInt(), 2);
        QCOMPARE(type(report, QStringLiteral("ONDELO_USER_DATA/42/list")), QStringLiteral("array"));
        // Absent keys: undefined, null or the default, as asked.
        QVERIFY(report.value(QStringLiteral("absentIsUndefined")).toBool());
        QVERIFY(report.value(QStringLiteral("absentWithNullDefault")).toBool());
        // The requested default is returned as the text "0".
        QCOMPARE(report.value(QStringLiteral("absentWithDefault")), QJsonValue(QStringLiteral("0")));
    }

    // A list is written element by element, so its numbers too come back as
    // text; a map is kept whole, numbers included.
    QCOMPARE(form(sameRun, QStringLiteral("ONDELO_USER_DATA/42/list")).value(QStringLiteral("value")).toArray(),
             QJsonArray({1, QStringLiteral("two"), QJsonObject{{QStringLiteral("three"), 3}}}));
    // The list [1, "two", {three: 3}] comes back as ["1", "two", {three: 3}]: the top-level number
    // became text, while the 3 inside the map stayed a number.
    QCOMPARE(form(nextRun, QStringLiteral("ONDELO_USER_DATA/42/list")).value(QStringLiteral("value")).toArray(),
             QJsonArray({QStringLiteral("1"), QStringLiteral("two"), QJsonObject{{QStringLiteral("three"), 3}}}));

    // The file itself holds plain values that any reader of the format takes:
    // no script objects that only a process with QML could read back.
    const QByteArray file = odReadFile(settingsPath(environment));
    // The raw file may contain neither "QJSValue" nor "@Invalid"; on failure the file's contents
    // are printed.
    QVERIFY2(!file.contains("QJSValue") && !file.contains("@Invalid"), file.constData());
    // This test process has no QML, yet reading the file with QSettings gives the lq entry's
    // bits_per_second as the number 32000.
    QSettings stored(settingsPath(environment), QSettings::IniFormat);
    const QVariantMap options = stored.value(QStringLiteral("ONDELO_USER_DATA/42/encoder_options")).toMap();
    QCOMPARE(options.value(QStringLiteral("lq")).toMap().value(QStringLiteral("bits_per_second")).toInt(), 32000);
    // show_playlist must be present in the file.
    QVERIFY(stored.contains(QStringLiteral("ONDELO_USER_DATA/42/show_playlist")));
}

void TestWindowSettings::buildKeysAreEmptiedAtEveryStart()
{
    ODTestEnvironment environment;
    {
        // The braces destroy the QSettings object, which writes the file before the program
        // starts.
        QSettings seeded(settingsPath(environment), QSettings::IniFormat);
        for (const QString& key : kBuildKeys)
            seeded.setValue(key, QStringLiteral("left by an earlier run: ") + key);
        // These three ordinary keys are seeded next to the build keys and must come through
        // unchanged.
        seeded.setValue(QStringLiteral("ONDELO_AUTHTOKEN"), QStringLiteral("token-of-42"));
        seeded.setValue(QStringLiteral("ONDELO_USER_DATA/42/audio_quality"), QStringLiteral("hq"));
        seeded.setValue(QStringLiteral("ONDELO_CHANNEL_DATA/42"), QStringLiteral("{\"strips\":[]}"));
    }

    ODWindowScene scene(environment.processEnvironment());
    QVERIFY2(runToEnd(scene, {QStringLiteral("read")}), qPrintable(scene.output()));
    // Already empty when the scene first runs.
    const QJsonObject apiHost =
        scene.events(QStringLiteral("values")).value(0).value(QStringLiteral("apiHost")).toObject();
    // The scene's first read already gets apiHost as an empty string, not as a missing key.
    QCOMPARE(apiHost.value(QStringLiteral("type")).toString(), QStringLiteral("string"));
    QCOMPARE(apiHost.value(QStringLiteral("value")).toString(), QString());

    QSettings stored(settingsPath(environment), QSettings::IniFormat);
    // Each build key is still present in the file, with an empty value.
    for (const QString& key : kBuildKeys) {
        QVERIFY2(stored.contains(key), qPrintable(key));
        QCOMPARE(stored.value(key).toString(), QString());
    }
    // The token, the user data and the channel data keep their seeded values.
    QCOMPARE(stored.value(QStringLiteral("ONDELO_AUTHTOKEN")).toString(), QStringLiteral("token-of-42"));
    QCOMPARE(stored.value(QStringLiteral("ONDELO_USER_DATA/42/audio_quality")).toString(), QStringLiteral("hq"));
    QCOMPARE(stored.value(QStringLiteral("ONDELO_CHANNEL_DATA/42")).toString(), QStringLiteral("{\"strips\":[]}"));
}

void TestWindowSettings::removeKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<bool>("refused");

    const QStringList none;
    // Each of these names the root of the store: every user's data would go.
    QTest::newRow("empty key") << QString() << none << true;
    QTest::newRow("slash") << QStringLiteral("/") << none << true;
    QTest::newRow("empty user id and name") << QStringLiteral("//") << none << true;
    QTest::newRow("one user's data")
        << QStringLiteral("ONDELO_USER_DATA/42")
        << QStringList{QStringLiteral("ONDELO_USER_DATA/42/soundchecked"), QStringLiteral("ONDELO_USER_DATA/42/mixer/snaptogrid")}
        << false;
    // A trailing slash on the key removes the same two keys as without it.
    QTest::newRow("one user's data, trailing slash")
        << QStringLiteral("ONDELO_USER_DATA/42/")
        << QStringList{QStringLiteral("ONDELO_USER_DATA/42/soundchecked"), QStringLiteral("ONDELO_USER_DATA/42/mixer/snaptogrid")}
        << false;
    // Removing a group takes only the keys below it; 42/soundchecked stays.
    QTest::newRow("a group below a user") << QStringLiteral("ONDELO_USER_DATA/42/mixer")
                                          << QStringList{QStringLiteral("ONDELO_USER_DATA/42/mixer/snaptogrid")} << false;
    QTest::newRow("a single key") << QStringLiteral("ONDELO_USER_DATA/42/soundchecked")
                                  << QStringList{QStringLiteral("ONDELO_USER_DATA/42/soundchecked")} << false;
    // A key that is not in the file removes nothing, and no refusal is logged.
    QTest::newRow("absent key") << QStringLiteral("ONDELO_USER_DATA/99/soundchecked") << none << false;
}

void TestWindowSettings::removeKeys()
{
    QFETCH(QString, key);
    QFETCH(QStringList, removed);
    QFETCH(bool, refused);

    // The token, user 7's key and ONDELO_CHANNEL_DATA/42 appear in no row's removed list, so every
    // row also checks that these keys survive.
    const QStringList seededKeys = {
        QStringLiteral("ONDELO_AUTHTOKEN"),
        QStringLiteral("ONDELO_USER_DATA/42/soundchecked"),
        QStringLiteral("ONDELO_USER_DATA/42/mixer/snaptogrid"),
        QStringLiteral("ONDELO_USER_DATA/7/soundchecked"),
        QStringLiteral("ONDELO_CHANNEL_DATA/42"),
    };
    ODTestEnvironment environment;
    {
        QSettings seeded(settingsPath(environment), QSettings::IniFormat);
        for (const QString& seededKey : seededKeys)
            seeded.setValue(seededKey, QStringLiteral("1"));
    }

    ODWindowScene scene(environment.processEnvironment());
    QVERIFY2(runToEnd(scene, {QStringLiteral("remove"), key}), qPrintable(scene.output()));
    // The scene reports "removed" whether or not the removal was refused.
    QVERIFY(!scene.events(QStringLiteral("removed")).isEmpty());
    // The refusal warning appears exactly in the rows marked refused.
    QCOMPARE(scene.output().contains(QStringLiteral("[W] [WindowQML] Refusing to remove the settings key")), refused);

    QSettings stored(settingsPath(environment), QSettings::IniFormat);
    for (const QString& seededKey : seededKeys)
        QVERIFY2(stored.contains(seededKey) == !removed.contains(seededKey), qPrintable(seededKey));
}

void TestWindowSettings::crashReportChoiceIsStoredAsText()
{
    ODTestEnvironment environment;
    ODWindowScene scene(environment.processEnvironment());
    QVERIFY2(runToEnd(scene, {QStringLiteral("crashreports")}), qPrintable(scene.output()));

    // Signed out, the key has an empty user id; the store reads its "//" as "/".
    const QJsonObject report = scene.events(QStringLiteral("crashreports")).value(0);
    // The signed-out choice is read back as the text "1", and the signed-in choice as the text
    // "0".
    QCOMPARE(report.value(QStringLiteral("signedOut")), QJsonValue(QStringLiteral("1")));
    QCOMPARE(report.value(QStringLiteral("signedOutCollapsed")), QJsonValue(QStringLiteral("1")));
    QCOMPARE(report.value(QStringLiteral("signedIn")), QJsonValue(QStringLiteral("0")));
    // Both choices reach the crash reporter.
    QVERIFY(scene.output().contains(QStringLiteral("[CrashReporter] quiet mode true")));
    QVERIFY(scene.output().contains(QStringLiteral("[CrashReporter] quiet mode false")));

    QSettings stored(settingsPath(environment), QSettings::IniFormat);
    // The file keeps the signed-out choice under the collapsed key
    // ONDELO_USER_DATA/autosendcrashreports, and user 42's choice under that user's own key.
    QCOMPARE(stored.value(QStringLiteral("ONDELO_USER_DATA/autosendcrashreports")), QVariant(QStringLiteral("1")));
    QCOMPARE(stored.value(QStringLiteral("ONDELO_USER_DATA/42/autosendcrashreports")), QVariant(QStringLiteral("0")));
}

void TestWindowSettings::storeIsTheUsersAlone_data()
{
    QTest::addColumn<bool>("earlierRun");
    QTest::newRow("first run") << false;
    // This row seeds a token, then makes the file readable by all and its folder 0755 before the
    // program starts.
    QTest::newRow("a store an earlier version left readable by all") << true;
}

void TestWindowSettings::storeIsTheUsersAlone()
{
    // It holds the user's access tokens.
    QFETCH(bool, earlierRun);
    ODTestEnvironment environment;
    const QString folder = environment.configHome() + QStringLiteral("/ondelo");
    if (earlierRun) {
        {
            QSettings seeded(settingsPath(environment), QSettings::IniFormat);
            seeded.setValue(QStringLiteral("ONDELO_AUTHTOKEN"), QStringLiteral("token-of-an-earlier-run"));
        }
        // Owner read and write plus group and other read, which is mode 0644.
        const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(settingsPath(environment), readable));
        // The folder gets mode 0755.
        QVERIFY(QFile::setPermissions(folder, readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                  | QFileDevice::ExeOther));
    }

    ODWindowScene scene(environment.processEnvironment());
    // Started without waiting for the end: in signin mode the program keeps running after storing
    // its values.
    QVERIFY(scene.start(kScene, {QStringLiteral("signin")}));
    QVERIFY2(!scene.waitForEvent(QStringLiteral("stored")).isEmpty(), qPrintable(scene.output()));
    // Written while the program runs...
    QTRY_VERIFY_WITH_TIMEOUT(odReadFile(settingsPath(environment)).contains("token-of-42"), 30000);
    // While the program runs, the file is 0600, even when an earlier run left it at 0644.
    QCOMPARE(odFileMode(settingsPath(environment)), 0600);

    // ...and as it quits, once a second start has brought it to the front.
    ODWindowScene second(environment.processEnvironment());
    // A second start in the same environment exits with code 1, and the first program then quits
    // on its own with code 0.
    QVERIFY(second.start(kScene, {QStringLiteral("read")}));
    QVERIFY(second.process().waitForFinished(30000));
    QCOMPARE(second.process().exitCode(), 1);
    QVERIFY(scene.process().waitForFinished(60000));
    QCOMPARE(scene.process().exitCode(), 0);
    QVERIFY(scene.output().contains(QStringLiteral("Bye bye")));
    const QByteArray stored = odReadFile(settingsPath(environment));
    // The values written as the program quits include the social token and soundchecked=1; on
    // failure the file's contents are printed.
    QVERIFY2(stored.contains("social-token-of-42") && stored.contains("soundchecked=1"), stored.constData());
    // The file is still 0600 after the program's final write.
    QCOMPARE(odFileMode(settingsPath(environment)), 0600);
    // A folder made for it is the user's alone; one already there is left as it is.
    QCOMPARE(odFileMode(folder), earlierRun ? 0755 : 0700);
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestWindowSettings)

#include "tst_windowsettings.moc"
