// The window on a real X server (Xvfb started by the test): its size and
// place as another X client sees them (xwininfo), close requests sent the way
// a window manager sends them, and the screen facts the scene is given.

#include "common/odtestenvironment.h"
#include "common/odwindowscene.h"
#include "common/odxserver.h"

#include <QJsonObject>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

// Each test appends one scene file name to this directory, which the build supplies through
// OD_TEST_SCENES_DIR.
const QString kScenes = QStringLiteral(OD_TEST_SCENES_DIR);

// Starts from the private test environment's variables and lets the server apply its own
// afterwards, so a program started with the result runs against that Xvfb server.
QProcessEnvironment onDisplay(const ODTestEnvironment& environment, const ODXServer& server)
{
    QProcessEnvironment processEnvironment = environment.processEnvironment();
    server.applyTo(processEnvironment);
    return processEnvironment;
}

// Opens the program's INI file under the test's config home afresh on each call, so it reads what
// is on disk at that moment; both callers read after the program has exited. A missing key gives
// an invalid QVariant.
QVariant storedValue(const ODTestEnvironment& environment, const QString& key)
{
    return QSettings(environment.configHome() + QStringLiteral("/ondelo/Ondelo.conf"), QSettings::IniFormat).value(key);
}

} // namespace

// The geometry and close tests share one server started in initTestCase, and each starts its own
// program on it; screenFacts starts a private server per row because screens and dpi are given to
// start.
class TestWindowDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sizesAndPlace_data();
    void sizesAndPlace();
    void closeRequestsAskTheSceneUntilConfirmed();
    void terminationQuitsWithoutAsking();
    void screenFacts_data();
    void screenFacts();

private:
    // 1440 pixels wide: the width the placement examples are given for.
    ODXServer m_server;
};

void TestWindowDisplay::initTestCase()
{
    // One 1440x900 screen at depth 24; start gives an empty result when Xvfb failed, and a failure
    // here stops every test in the class.
    QVERIFY2(!m_server.start({QStringLiteral("1440x900x24")}).isEmpty(), "Xvfb did not start");
}

void TestWindowDisplay::sizesAndPlace_data()
{
    // Each step is one argument to the geometry scene, a size as WxH or a move as move:x,y,
    // applied in order; expected is the geometry xwininfo reports afterwards.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QRect>("expected");

    // Centred across the 1440-pixel screen: (1440 - 900) / 2 = 270, with the top fixed at 80.
    QTest::newRow("first size centres it, 80 below the top") << QStringList{QStringLiteral("900x600")}
                                                             << QRect(270, 80, 900, 600);
    // The width stays 900, so the position set by the move survives the height change from 600 to
    // 700.
    QTest::newRow("a new height alone leaves it where it is")
        << QStringList{QStringLiteral("900x600"), QStringLiteral("move:100,300"), QStringLiteral("900x700")}
        << QRect(100, 300, 900, 700);
    QTest::newRow("the same size again leaves it where it is")
        << QStringList{QStringLiteral("400x600"), QStringLiteral("move:10,20"), QStringLiteral("400x600")}
        << QRect(10, 20, 400, 600);
    // The width changes from 900 to 1000, so the move is dropped: (1440 - 1000) / 2 = 220, and the
    // top returns to 80.
    QTest::newRow("a new width centres it again")
        << QStringList{QStringLiteral("900x600"), QStringLiteral("move:100,300"), QStringLiteral("1000x700")}
        << QRect(220, 80, 1000, 700);
    // (1440 - 1445) / 2 truncates toward zero.
    QTest::newRow("wider than the screen") << QStringList{QStringLiteral("1445x600")} << QRect(-2, 80, 1445, 600);
}

// Drives the geometry scene to its done event, then judges the window from outside through the
// server rather than from what the scene reports.
void TestWindowDisplay::sizesAndPlace()
{
    QFETCH(QStringList, steps);
    QFETCH(QRect, expected);

    ODTestEnvironment environment;
    ODWindowScene scene(onDisplay(environment, m_server));
    QVERIFY(scene.start(kScenes + QStringLiteral("/geometry.qml"), steps));
    QVERIFY2(!scene.waitForEvent(QStringLiteral("done"), 60000).isEmpty(), qPrintable(scene.output()));

    // Looked up by the title Ondelo; found and viewable are checked first, so a missing or
    // unmapped window fails before the geometry comparison.
    const ODXServer::WindowInfo window = m_server.window(QStringLiteral("Ondelo"));
    QVERIFY(window.found);
    QVERIFY(window.viewable);
    QCOMPARE(window.geometry, expected);

    // Each row ends its program, since the next row starts another on the same server and looks
    // its window up by the same title.
    QVERIFY(scene.process().signalAndWait(SIGTERM, 30000));
}

// The close scene in confirm mode declines the first two requests and accepts the third; each
// request is a window-manager style delete sent through the server to the window's id.
void TestWindowDisplay::closeRequestsAskTheSceneUntilConfirmed()
{
    const QString title = QStringLiteral("Ondelo close requests");
    ODTestEnvironment environment;
    ODWindowScene scene(onDisplay(environment, m_server));
    QVERIFY(scene.start(kScenes + QStringLiteral("/close.qml"), {QStringLiteral("confirm"), title}));
    // The window is looked up only after shown, so it exists and is mapped when the first request
    // goes out.
    QVERIFY2(!scene.waitForEvent(QStringLiteral("shown")).isEmpty(), qPrintable(scene.output()));
    const ODXServer::WindowInfo window = m_server.window(title);
    QVERIFY(window.found);

    // Each request is one question to the scene; the window stays up meanwhile.
    for (int request = 1; request <= 2; ++request) {
        QVERIFY(m_server.sendDeleteWindow(window.id));
        // Waits until request quitSignalRequest events have arrived in total, so the first pass
        // waits for one and the second for two.
        QVERIFY2(scene.waitForEvents(QStringLiteral("quitSignalRequest"), request), qPrintable(scene.output()));
        QVERIFY(m_server.window(title).viewable);
    }
    QCOMPARE(scene.events(QStringLiteral("quitSignalRequest")).size(), 2);
    QVERIFY(scene.process().isRunning());

    // The third is confirmed: the program quits through its clean-up, and the
    // value stored while confirming is in the file.
    QVERIFY(m_server.sendDeleteWindow(window.id));
    // No signal is sent here: the process must end by itself after the confirmed request, within
    // 30 seconds.
    QVERIFY(scene.process().waitForFinished(30000));
    QCOMPARE(scene.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(scene.process().exitCode(), 0);
    QCOMPARE(scene.events(QStringLiteral("quitSignalRequest")).size(), 3);
    QVERIFY(scene.output().contains(QStringLiteral("Cleaning up ODApplication")));
    QVERIFY(scene.output().endsWith(QStringLiteral("Bye bye\n")));
    // Compared with the string 3 because values read back from an INI file are strings.
    QCOMPARE(storedValue(environment, QStringLiteral("closing/confirmed_after")), QVariant(QStringLiteral("3")));
}

// Uses SIGTERM instead of a close request: the program must exit normally with code 0 without
// asking the scene, and the key the scene stored before the signal must still be in the file.
void TestWindowDisplay::terminationQuitsWithoutAsking()
{
    const QString title = QStringLiteral("Ondelo terminated");
    ODTestEnvironment environment;
    ODWindowScene scene(onDisplay(environment, m_server));
    QVERIFY(scene.start(kScenes + QStringLiteral("/close.qml"), {QStringLiteral("terminate"), title}));
    QVERIFY2(!scene.waitForEvent(QStringLiteral("shown")).isEmpty(), qPrintable(scene.output()));
    QVERIFY(m_server.window(title).viewable);

    QVERIFY(scene.process().signalAndWait(SIGTERM, 30000));
    QCOMPARE(scene.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(scene.process().exitCode(), 0);
    QVERIFY(scene.events(QStringLiteral("quitSignalRequest")).isEmpty());
    QVERIFY(scene.output().endsWith(QStringLiteral("Bye bye\n")));
    QCOMPARE(storedValue(environment, QStringLiteral("closing/stored_before_termination")),
             QVariant(QStringLiteral("yes")));
}

// dpi is handed to Xvfb; an empty scaleFactor leaves QT_SCALE_FACTOR unset; the remaining columns
// are what facts.qml must report.
void TestWindowDisplay::screenFacts_data()
{
    QTest::addColumn<QStringList>("screens");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("scaleFactor");
    QTest::addColumn<int>("logicalDpi");
    QTest::addColumn<double>("imageScalingFactor");
    QTest::addColumn<QPoint>("mouse");

    const QStringList one{QStringLiteral("1440x900x24")};
    // Every row warps the pointer to 123,45; the unscaled rows expect it as it is, and the 1.5 row
    // expects 123 / 1.5 = 82 and 45 / 1.5 = 30.
    QTest::newRow("96 dpi") << one << 96 << QString() << 96 << 1.0 << QPoint(123, 45);
    QTest::newRow("120 dpi") << one << 120 << QString() << 120 << 1.0 << QPoint(123, 45);
    QTest::newRow("two screens") << QStringList{QStringLiteral("1440x900x24"), QStringLiteral("1024x768x24")} << 96
                                 << QString() << 96 << 1.0 << QPoint(123, 45);
    // Pictures are chosen for 1.5 while sizes stay in units of 1; the pointer
    // is given in those scaled units.
    QTest::newRow("scaled 1.5") << one << 96 << QStringLiteral("1.5") << 96 << 1.5 << QPoint(82, 30);
}

// Uses its own server, not m_server, because each row asks for different screens and dpi.
void TestWindowDisplay::screenFacts()
{
    QFETCH(QStringList, screens);
    QFETCH(int, dpi);
    QFETCH(QString, scaleFactor);
    QFETCH(int, logicalDpi);
    QFETCH(double, imageScalingFactor);
    QFETCH(QPoint, mouse);

    ODXServer server;
    QVERIFY2(!server.start(screens, dpi).isEmpty(), "Xvfb did not start");
    // The pointer is placed before the program starts, so the scene reads a known position.
    QVERIFY(server.warpPointer(QPoint(123, 45)));

    ODTestEnvironment environment;
    QProcessEnvironment processEnvironment = onDisplay(environment, server);
    // Inserted after onDisplay has built the environment, so only rows with a scale factor set the
    // variable.
    if (!scaleFactor.isEmpty())
        processEnvironment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
    ODWindowScene scene(processEnvironment);
    QVERIFY(scene.start(kScenes + QStringLiteral("/facts.qml")));
    // facts.qml quits by itself; its output is shown if it does not finish within 60 seconds.
    QVERIFY2(scene.process().waitForFinished(60000), qPrintable(scene.output()));

    // value(0) gives an empty object when no facts event arrived, which the next check reports
    // with the output.
    const QJsonObject facts = scene.events(QStringLiteral("facts")).value(0);
    QVERIFY2(!facts.isEmpty(), qPrintable(scene.output()));
    QCOMPARE(facts.value(QStringLiteral("screens")).toInt(), screens.size());
    QCOMPARE(facts.value(QStringLiteral("logicalDpi")).toInt(), logicalDpi);
    QCOMPARE(facts.value(QStringLiteral("imageScalingFactor")).toDouble(), imageScalingFactor);
    // scalingFactor stays 1.0 in every row, the 1.5 row included, unlike imageScalingFactor.
    QCOMPARE(facts.value(QStringLiteral("scalingFactor")).toDouble(), 1.0);
    QCOMPARE(QPoint(facts.value(QStringLiteral("mouseX")).toInt(), facts.value(QStringLiteral("mouseY")).toInt()), mouse);

    // One line per screen, in order, before the scene ran.
    const QString output = scene.output();
    for (int i = 0; i < screens.size(); ++i) {
        // Each screen's debug line must come before the first OD-TEST report; if there is no
        // report, indexOf gives -1 and the check fails.
        const int line = output.indexOf(QStringLiteral("[D] Screen %1 : ").arg(i));
        QVERIFY2(line >= 0 && line < output.indexOf(QStringLiteral("OD-TEST")), qPrintable(output));
    }
    // No line exists for the index one past the last screen, so the program described no extra
    // screen.
    QVERIFY(!output.contains(QStringLiteral("[D] Screen %1 : ").arg(screens.size())));
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestWindowDisplay)

#include "tst_windowdisplay.moc"
