// What the root document finds when it completes, and the window object's
// links to the application, on the real program (od-window) offscreen.

#include "common/odtestenvironment.h"
#include "common/odtestprocess.h"
#include "common/odwindowscene.h"

#include <QDir>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <memory>

// The cases run in declaration order against one od-window process, which initTestCase starts and
// keeps in m_scene. Each later case reads events and output that process has already produced, and
// terminationQuitsCleanly, the last case, ends it, so moving a slot changes what the cases after
// it see.
class TestWindowScene : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void completionFindsEverythingInPlace();
    void showMainWindowShowsOnceTheHandlerReturned();
    void applicationLinks_data();
    void applicationLinks();
    void secondStartBringsTheWindowBack();
    void terminationQuitsCleanly();

private:
    // Supplies the process environment for every program started here, and the temp directory that
    // the completion event is compared against.
    ODTestEnvironment m_environment;
    // Created in initTestCase and shared by every later case.
    std::unique_ptr<ODWindowScene> m_scene;
};

void TestWindowScene::initTestCase()
{
    QVERIFY(m_environment.isValid());
    m_scene = std::make_unique<ODWindowScene>(m_environment.processEnvironment());
    QVERIFY(m_scene->start(QStringLiteral(OD_TEST_SCENES_DIR "/bridge.qml")));
    // Waits for the scene's first "completion" event; if it never arrives, the program's whole
    // output goes into the failure message.
    QVERIFY2(!m_scene->waitForEvent(QStringLiteral("completion")).isEmpty(), qPrintable(m_scene->output()));
    // No case runs until the main-thread launch line has appeared, within 30 seconds.
    QVERIFY2(m_scene->process().waitForOutput(QStringLiteral("Launched on main thread ->"), 30000),
             qPrintable(m_scene->output()));
}

void TestWindowScene::completionFindsEverythingInPlace()
{
    // value(0) on an empty list gives an empty object, so a missing event fails at the first
    // comparison instead of crashing.
    const QJsonObject completion = m_scene->events(QStringLiteral("completion")).value(0);
    QCOMPARE(completion.value(QStringLiteral("title")).toString(), QStringLiteral("Ondelo"));
    // The root document completes while the window is still hidden.
    QCOMPARE(completion.value(QStringLiteral("visible")).toBool(), false);
    QCOMPARE(completion.value(QStringLiteral("currentPath")).toString(), QDir::currentPath());
    QCOMPARE(completion.value(QStringLiteral("tempPath")).toString(), m_environment.tempDir());
    QCOMPARE(completion.value(QStringLiteral("version")).toString(), QStringLiteral("31.5"));
    QCOMPARE(completion.value(QStringLiteral("playlistRows")).toInt(), 0);
    QVERIFY(completion.value(QStringLiteral("bridgeIsObject")).toBool());
    // Both types are for their enumerations and for objects the window object
    // hands out; the scene cannot make them itself.
    QCOMPARE(completion.value(QStringLiteral("playingState")).toInt(), 2);
    QCOMPARE(completion.value(QStringLiteral("playlistClass")).toString(), QStringLiteral("refused"));
    QCOMPARE(completion.value(QStringLiteral("webKit1View")).toString(), QStringLiteral("refused"));
    QVERIFY(completion.value(QStringLiteral("twoViews")).toBool());
    QCOMPARE(completion.value(QStringLiteral("scalingFactor")).toDouble(), 1.0);
    QCOMPARE(completion.value(QStringLiteral("scalingFactorHighest")).toDouble(), 1.0);

    // The screens were listed before the scene ran.
    const QString output = m_scene->output();
    // indexOf gives -1 when the line is absent, which the QVERIFY rejects; the second check needs
    // the screen line to come before the first OD-TEST line.
    const int screen = output.indexOf(QStringLiteral("[D] Screen 0 :"));
    QVERIFY2(screen >= 0, qPrintable(output));
    QVERIFY(screen < output.indexOf(QStringLiteral("OD-TEST")));
}

void TestWindowScene::showMainWindowShowsOnceTheHandlerReturned()
{
    // When showMainWindow was emitted, the window was still hidden; it became visible afterwards,
    // seen in a visibleChanged event.
    QCOMPARE(m_scene->events(QStringLiteral("showMainWindowEmitted")).value(0).value(QStringLiteral("visible")).toBool(),
             false);
    const QJsonObject shown = m_scene->waitForEvent(QStringLiteral("visibleChanged"));
    QCOMPARE(shown.value(QStringLiteral("visible")).toBool(), true);
}

void TestWindowScene::applicationLinks_data()
{
    // Each row names one log line that the running program must print.
    QTest::addColumn<QString>("line");

    // No tray offscreen: notifications are only logged.
    QTest::newRow("showNotification") << QStringLiteral("[D] [Ignoring] showNotification: New comment:Hello %1");
    QTest::newRow("showNotificationWithImage") << QStringLiteral("[D] [Ignoring] showNotification: Reminder:Starts soon");
    QTest::newRow("beginProtectedSession")
        << QStringLiteral("[D] Detected beginActivityWithOptions is present, will now begin activity");
    QTest::newRow("endProtectedSession")
        << QStringLiteral("[D] Detected endActivityWithOptions is present, will now end activity");
    QTest::newRow("checkForUpdates") << QStringLiteral("[D] [ODAutoUpdater] checking for updates in the background at");
    // A page's link reaches the window object, which opens web and mail links only.
    QTest::newRow("navigableLinkClicked") << QStringLiteral("[D] openURLInBrowser: file:///etc/passwd");
    QTest::newRow("refused scheme") << QStringLiteral("[W] openURLInBrowser: refused to open a link that is not http, https or mailto: file:///etc/passwd");
}

void TestWindowScene::applicationLinks()
{
    QFETCH(QString, line);
    // Waits up to 30 seconds for the row's line in the output of the process shared by all cases.
    QVERIFY2(m_scene->process().waitForOutput(line, 30000), qPrintable(m_scene->output()));
}

void TestWindowScene::secondStartBringsTheWindowBack()
{
    // A second instance in the same environment exits with code 1, and the running one reacts with
    // an appMustBecomeVisible event.
    ODTestProcess second(QStringLiteral("ondelo"), m_environment.processEnvironment());
    QVERIFY(second.start());
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(!m_scene->waitForEvent(QStringLiteral("appMustBecomeVisible")).isEmpty(), qPrintable(m_scene->output()));
}

void TestWindowScene::terminationQuitsCleanly()
{
    // SIGTERM must end the program with exit code 0, and "Bye bye" must be the very last line of
    // its output.
    QVERIFY(m_scene->process().signalAndWait(SIGTERM, 30000));
    QCOMPARE(m_scene->process().exitCode(), 0);
    QVERIFY(m_scene->output().endsWith(QStringLiteral("Bye bye\n")));
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestWindowScene)

#include "tst_windowscene.moc"
