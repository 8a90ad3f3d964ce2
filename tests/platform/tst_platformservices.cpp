// The small system services: crash reporter set-up, the per-thread holder,
// file-reference URLs, the badge without a tray and attention requests.
// (The nap guard, the updater and the default output have tests of their own.)

#include "common/odlogcapture.h"
#include "platform/odcocoainitializer.h"
#include "platform/odcrashreporter.h"
#include "platform/oddock.h"
#include "platform/odfilereference.h"

#include <QThread>
#include <QWindow>
#include <QtTest>

class TestPlatformServices : public QObject
{
    Q_OBJECT

private slots:
    void crashReporterKeepsItsSetup();
    void perThreadHolderMarksTheThreadsLife();
    void fileReferenceURLs_data();
    void fileReferenceURLs();
    void badgeWithoutATrayIsKept();
    void attentionRequests();
};

// ODCrashReporterCurrentSetup shows what set-up recorded; before set-up a quiet-mode request is
// dropped, not stored for later.
void TestPlatformServices::crashReporterKeepsItsSetup()
{
    {
        // Quiet mode before set-up has nothing to act on.
        ODLogCapture log;
        // The capture in this block only takes whatever the early call logs; none of it is
        // checked.
        ODSetAutoSendCrashReports(true);
        QVERIFY(!ODCrashReporterCurrentSetup().initialised);
        QVERIFY(!ODCrashReporterCurrentSetup().quietMode);
    }
    // A path with a space is expected to be attached unchanged, as a single entry.
    QString logPath = QStringLiteral("/tmp/some folder/ondelo.log");
    ODInitialiseBugSplat(logPath);
    ODCrashReporterSetup setup = ODCrashReporterCurrentSetup();
    QVERIFY(setup.initialised);
    QCOMPARE(setup.database, QStringLiteral("ycapbi_fzk"));
    QCOMPARE(setup.applicationName, QStringLiteral("Ondelo"));
    QCOMPARE(setup.version, QStringLiteral("31.5"));
    QCOMPARE(setup.attachedFiles, QStringList{logPath});
    QVERIFY(!setup.quietMode);

    // Once set up, the auto-send switch turns quiet mode on and off directly.
    ODSetAutoSendCrashReports(true);
    QVERIFY(ODCrashReporterCurrentSetup().quietMode);
    ODSetAutoSendCrashReports(false);
    QVERIFY(!ODCrashReporterCurrentSetup().quietMode);

    // No log file was opened: nothing is attached.
    QString none;
    // Setting up again with an empty path keeps the reporter initialised and leaves no attachment.
    ODInitialiseBugSplat(none);
    QVERIFY(ODCrashReporterCurrentSetup().initialised);
    QCOMPARE(ODCrashReporterCurrentSetup().attachedFiles, QStringList());
}

void TestPlatformServices::perThreadHolderMarksTheThreadsLife()
{
    ODLogCapture log;
    QString threadId;
    // threadId is written inside the thread and read only after wait(), so the expected lines are
    // the pool made on that thread, the work, then the drain as holder leaves scope at the
    // lambda's end.
    QThread* thread = QThread::create([&threadId] {
        threadId = QString::number(quintptr(QThread::currentThreadId()));
        CocoaInitializer holder;
        qDebug() << "working";
    });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("Initialising autorelease pool for thread ") + threadId,
                                       QStringLiteral("working"), QStringLiteral("Draining autorelease pool")}));
}

void TestPlatformServices::fileReferenceURLs_data()
{
    QTest::addColumn<QString>("url");
    // Every row, the reference-shaped path, the plain name and the empty string included, is
    // expected back unchanged.
    QTest::newRow("file URL") << "file:///home/ana/Music/intro%20jingle.mp3";
    QTest::newRow("reference-looking path") << "file:///.file/id=6571367.2773272";
    QTest::newRow("not a URL") << "intro.mp3";
    QTest::newRow("empty") << "";
}

void TestPlatformServices::fileReferenceURLs()
{
    QFETCH(QString, url);
    QCOMPARE(ODResolveFileReferenceURL(url), url);
}

void TestPlatformServices::badgeWithoutATrayIsKept()
{
    ODLogCapture log;
    QString label = QStringLiteral("12");
    ODSetBadgeLabel(label);
    QCOMPARE(ODBadgeLabel(), label);
    QString none;
    // Clearing with an empty string is logged too, as an empty quoted label.
    ODSetBadgeLabel(none);
    QVERIFY(ODBadgeLabel().isEmpty());
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("[ODDock] badge label: \"12\""),
                                       QStringLiteral("[ODDock] badge label: \"\"")}));
}

void TestPlatformServices::attentionRequests()
{
    // With and without a window shown; the request itself is the window system's.
    ODLogCapture log;
    // The first request comes with no window shown; both requests are expected in the log, in
    // order and with their kind.
    ODRequestUserAttention();
    QWindow window;
    window.resize(100, 100);
    window.show();
    ODRequestUserAttentionCritical();
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("[ODDock] requesting the user's attention (informational)"),
                                       QStringLiteral("[ODDock] requesting the user's attention (critical)")}));
}

QTEST_MAIN(TestPlatformServices)
#include "tst_platformservices.moc"
