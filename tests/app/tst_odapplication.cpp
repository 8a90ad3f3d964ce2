// The application object in this process: its log file, the export, the user
// id and its events. Built once in main, as the program does, inside a private
// environment whose temporary folder has a '%' in its name.

#include "app/odapplication.h"
#include "app/odlog.h"
#include "app/odsysmonitor.h"
#include "common/odtestapplication.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odotheruser.h"
#include "engine/ondelobroadcaster.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

QtMessageHandler s_testFrameworkHandler = nullptr;

// QtTest takes over the message handler while it runs; hand every message to
// the application as well, so what the tests log reaches the real log file.
void logToBoth(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    ODLogMessageHandler(type, context, message);
    if (s_testFrameworkHandler)
        s_testFrameworkHandler(type, context, message);
}

} // namespace

class TestODApplication : public QObject
{
    Q_OBJECT

public:
    explicit TestODApplication(const ODTestEnvironment& environment)
        : m_environment(environment)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void logFileStartsEmpty();
    void lineFormat_data();
    void lineFormat();
    void linesFromManyThreadsStayWhole();
    void exportNames();
    void exportCopiesTheLogAndReplacesAnOldFile_data();
    void exportCopiesTheLogAndReplacesAnOldFile();
    void currentUserId();
    void closeEventAsksTheInterfaceToConfirm();
    void criticalErrorShowsABoxThenAsksToQuit();
    void notificationsWithoutANotifierAreOnlyLogged();
    void protectedSessionsHoldOneActivity();
    void secondLaunchMessageIsLogged();
    void broadcasterRunsOnItsOwnThread();
    void lowDiskSpaceSwitchesRecordingOffOnTheBroadcasterThread();
    // Last: it closes the log file.
    void cleanUpClosesTheLogFile();

private:
    QString logPath() const { return m_environment.tempDir() + QStringLiteral("/ondelo.log"); }
    QStringList logLines() const;
    QString lastLogLine() const;

    const ODTestEnvironment& m_environment;
};

void TestODApplication::initTestCase()
{
    s_testFrameworkHandler = qInstallMessageHandler(logToBoth);
    QVERIFY(QFile::exists(logPath()));
    // After this the tests below own the last lines of the log.
    odWaitForBroadcasterStartUp();
}

void TestODApplication::cleanupTestCase()
{
    qInstallMessageHandler(s_testFrameworkHandler);
}

QStringList TestODApplication::logLines() const
{
    const QString text = QString::fromLocal8Bit(odReadFile(logPath()));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString TestODApplication::lastLogLine() const
{
    const QStringList lines = logLines();
    return lines.isEmpty() ? QString() : lines.last();
}

void TestODApplication::logFileStartsEmpty()
{
    // main() left an old log behind before init; init must have truncated it.
    const QByteArray content = odReadFile(logPath());
    QVERIFY(!content.contains("left over from an earlier run"));
    QVERIFY(content.startsWith('['));
    QVERIFY(content.endsWith("\r\n"));
    // The old file was readable by all; the log holds access tokens.
    QCOMPARE(odFileMode(logPath()), 0600);
}

void TestODApplication::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expectedRest");

    QTest::newRow("debug") << int(QtDebugMsg) << "plain words" << "[D] plain words";
    QTest::newRow("info is [U]") << int(QtInfoMsg) << "for your information" << "[U] for your information";
    QTest::newRow("warning") << int(QtWarningMsg) << "careful" << "[W] careful";
    QTest::newRow("critical") << int(QtCriticalMsg) << "broken" << "[C] broken";
    QTest::newRow("placeholders stay") << int(QtDebugMsg) << "title %1 and %2 of 100%" << "[D] title %1 and %2 of 100%";
    QTest::newRow("empty message") << int(QtWarningMsg) << "" << "[W] ";
    // Text from outside (a listener's comment) never makes the log binary nor
    // reaches a terminal reading it as escapes; line breaks and tabs stay.
    QTest::newRow("NUL and ESC escaped") << int(QtDebugMsg)
                                         << QStringLiteral("Eve: hi") + QChar(0) + QStringLiteral("there \x1b[2J\x1b]0;owned\x07 end")
                                         << "[D] Eve: hi\\x00there \\x1b[2J\\x1b]0;owned\\x07 end";
    QTest::newRow("carriage return, DEL and C1 escaped") << int(QtWarningMsg)
                                                          << QStringLiteral("a\rb\x7f c\u009bd \u00e9")
                                                          << QStringLiteral("[W] a\\x0db\\x7f c\\u009bd \u00e9");
    QTest::newRow("line breaks and tabs stay") << int(QtDebugMsg) << "one\n\ttwo" << "[D] one\n\ttwo";
    // What a peer sent (a reply, a frame) has no bound of its own; a line has.
    const QString atBound(kODLogMessageLimit, QLatin1Char('x'));
    QTest::newRow("at the bound, whole") << int(QtDebugMsg) << atBound << "[D] " + atBound;
    QTest::newRow("past the bound, cut")
        << int(QtDebugMsg) << "JSON /app : " + QString(400000, QLatin1Char('x'))
        << "[D] " + QStringLiteral("JSON /app : ") + QString(kODLogMessageLimit - 12, QLatin1Char('x'))
               + QStringLiteral("\u2026 (400012 characters in all)");
    const QString pair = QStringLiteral("\U0001F3B5");
    QTest::newRow("a pair of surrogates at the bound is not cut in two")
        << int(QtDebugMsg) << QString(kODLogMessageLimit - 1, QLatin1Char('x')) + pair + pair
        << "[D] " + QString(kODLogMessageLimit - 1, QLatin1Char('x'))
               + QStringLiteral("\u2026 (%1 characters in all)").arg(kODLogMessageLimit + 3);
}

void TestODApplication::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, expectedRest);

    const QDateTime before = QDateTime::currentDateTime();
    switch (QtMsgType(type)) {
    case QtDebugMsg: qDebug().noquote() << message; break;
    case QtInfoMsg: qInfo().noquote() << message; break;
    case QtWarningMsg: qWarning().noquote() << message; break;
    default: qCritical().noquote() << message; break;
    }

    // Read while the application still holds the file: every line is flushed as it is written.
    const QByteArray content = odReadFile(logPath());
    QVERIFY(content.endsWith("\r\n"));
    // Text, as `file` and grep see it, that no terminal takes for escapes.
    QVERIFY(!content.contains('\0'));
    QVERIFY(!content.contains('\x1b'));
    const QString line = lastLogLine();
    QVERIFY2(odLogLinePattern().match(line).hasMatch(), qPrintable(line));
    QCOMPARE(line.mid(22), expectedRest);
    const QDateTime stamped = QDateTime::fromString(line.mid(1, 19), QStringLiteral("yyyy.MM.dd hh:mm:ss"));
    QVERIFY(stamped.isValid());
    QVERIFY(qAbs(stamped.secsTo(before)) <= 2);

    // The same formatting, stated once more for a fixed time.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    QCOMPARE(ODFormatLogLine(QtMsgType(type), when, message), QStringLiteral("[2026.03.04 05:06:07] ") + expectedRest);
}

void TestODApplication::linesFromManyThreadsStayWhole()
{
    // Straight to the application's handler: thousands of lines are no use in the test report.
    const QtMessageHandler chained = qInstallMessageHandler(ODLogMessageHandler);
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 300;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([t] {
            for (int i = 0; i < kLinesEach; ++i)
                qDebug().noquote().nospace() << "thread-line " << t << "/" << i << " " << QString(40, QLatin1Char('x'));
        }));
    }
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        thread->wait();
    qInstallMessageHandler(chained);

    QSet<QString> seen;
    for (const QString& line : logLines()) {
        QVERIFY2(odLogLinePattern().match(line).hasMatch(), qPrintable(line));
        if (line.contains(QStringLiteral("thread-line "))) {
            QVERIFY2(line.endsWith(QString(40, QLatin1Char('x'))), qPrintable(line));
            seen.insert(line.section(QLatin1Char(' '), 3, 4));
        }
    }
    QCOMPARE(seen.size(), kThreads * kLinesEach);
}

void TestODApplication::exportNames()
{
    const QRegularExpression name(QStringLiteral("^OndeloDebugLogs_[A-Za-z0-9]{6}\\.txt$"));
    QSet<QString> names;
    for (uint seed = 0; seed < 1000; ++seed) {
        const QString exportName = ODDebugLogExportName(seed);
        QVERIFY2(name.match(exportName).hasMatch(), qPrintable(exportName));
        QCOMPARE(ODDebugLogExportName(seed), exportName);
        names.insert(exportName);
    }
    // Different milliseconds nearly always give different names.
    QVERIFY(names.size() > 990);
}

void TestODApplication::exportCopiesTheLogAndReplacesAnOldFile_data()
{
    // What is found under the export's name in the (shared) temporary folder.
    odAddFoundInSharedFolderRows("an old export");
}

void TestODApplication::exportCopiesTheLogAndReplacesAnOldFile()
{
    QFETCH(QString, found);
    const QString own = m_environment.home() + QStringLiteral("/private.txt");
    const QByteArray ownContent = "the user's own, for the user alone";
    QVERIFY(odWriteUsersPrivateFile(own, ownContent));
    // Whatever millisecond the export falls on, something of its name exists already.
    QStringList names;
    for (uint seed = 0; seed < 1000; ++seed) {
        names.append(QDir(m_environment.tempDir()).filePath(ODDebugLogExportName(seed)));
        QFile::remove(names.last());
    }
    // A few milliseconds share a name.
    names.removeDuplicates();
    const QByteArray planted = "left by another user";
    // The other user's files keep a second name, to be read after the export.
    const QString keptNames = m_environment.root() + QStringLiteral("/kept");
    QDir(keptNames).removeRecursively();
    QVERIFY(QDir().mkpath(keptNames));
    if (found == QLatin1String("own")) {
        for (const QString& name : qAsConst(names)) {
            QFile stale(name);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("stale export");
        }
    } else {
        QVERIFY(odPlantAsOtherUser(names, found == QLatin1String("link") ? own : QString(), planted));
        if (found == QLatin1String("other")) {
            for (const QString& name : qAsConst(names)) {
                const QString second = keptNames + QLatin1Char('/') + QFileInfo(name).fileName();
                QCOMPARE(::link(QFile::encodeName(name).constData(), QFile::encodeName(second).constData()), 0);
            }
        }
    }
    qDebug() << "marker before export";

    const QString path = ODApplication::instance()->writeLogFiles();

    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(m_environment.tempDir()).absoluteFilePath());
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("OndeloDebugLogs_")));
    // A file of the user's own, for the user alone, holding the log.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(QFileInfo(path).ownerId(), ::geteuid());
    QCOMPARE(odFileMode(path), 0600);
    const QByteArray exported = odReadFile(path);
    QVERIFY(!exported.contains("stale export"));
    QVERIFY(exported.contains("marker before export\r\n"));
    QVERIFY(odReadFile(logPath()).startsWith(exported));
    // Nothing went where a link pointed, or into another user's file.
    QCOMPARE(odReadFile(own), ownContent);
    const QStringList kept = QDir(keptNames).entryList(QDir::Files);
    QCOMPARE(kept.size(), found == QLatin1String("other") ? names.size() : 0);
    for (const QString& name : kept)
        QCOMPARE(odReadFile(keptNames + QLatin1Char('/') + name), planted);
}

void TestODApplication::currentUserId()
{
    ODApplication* application = ODApplication::instance();
    QVERIFY(application->currentUserID().isNull());
    QVERIFY(!application->isLoggedIn());

    QSignalSpy changed(application, &ODApplication::currentUserIdChanged);
    application->setCurrentUserID(QStringLiteral("4711"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(application->currentUserID(), QStringLiteral("4711"));
    QVERIFY(application->isLoggedIn());

    // Every sign-in is announced, the same user again too.
    application->setCurrentUserID(QStringLiteral("4711"));
    QCOMPARE(changed.count(), 2);

    // A listener may read the id back while handling the signal: the lock is not held then.
    QString seenInSlot;
    const auto connection = connect(application, &ODApplication::currentUserIdChanged, this,
                                    [&] { seenInSlot = ODApplication::instance()->currentUserID(); });
    application->setCurrentUserID(QStringLiteral("17"));
    disconnect(connection);
    QCOMPARE(seenInSlot, QStringLiteral("17"));

    // Signed out again: an empty id still counts as signed in, a null one does not.
    application->setCurrentUserID(QString(""));
    QVERIFY(application->isLoggedIn());
    application->setCurrentUserID(QString());
    QVERIFY(!application->isLoggedIn());
}

void TestODApplication::closeEventAsksTheInterfaceToConfirm()
{
    QSignalSpy quitRequested(ODApplication::instance(), &ODApplication::quitSignalReceived);
    QCloseEvent close;
    close.accept();
    QVERIFY(QCoreApplication::sendEvent(ODApplication::instance(), &close));
    QVERIFY(!close.isAccepted());
    QCOMPARE(quitRequested.count(), 1);
}

void TestODApplication::criticalErrorShowsABoxThenAsksToQuit()
{
    QSignalSpy quitRequested(ODApplication::instance(), &ODApplication::quitSignalReceived);
    QString shownText;
    QString shownDetail;
    int quitRequestsWhileShown = -1;
    QTimer::singleShot(50, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shownText = box->text();
        shownDetail = box->informativeText();
        quitRequestsWhileShown = quitRequested.count();
        box->accept();
    });
    ODApplication::instance()->criticalErrorReceived(QStringLiteral("Error initializing an internal library."));
    QCOMPARE(shownText, QStringLiteral("A critical error has happened."));
    QCOMPARE(shownDetail, QStringLiteral("Error initializing an internal library."));
    QCOMPARE(quitRequestsWhileShown, 0);
    QCOMPARE(quitRequested.count(), 1);
}

void TestODApplication::notificationsWithoutANotifierAreOnlyLogged()
{
    ODApplication::instance()->showNotification(QStringLiteral("New comment"), QStringLiteral("Hello %1"),
                                                QStringLiteral("comment"));
    QCOMPARE(lastLogLine().mid(22), QStringLiteral("[D] [Ignoring] showNotification: New comment:Hello %1"));
}

void TestODApplication::protectedSessionsHoldOneActivity()
{
    ODApplication* application = ODApplication::instance();
    application->beginProtectedSession();
    QVERIFY(lastLogLine().endsWith(QStringLiteral("will now begin activity")));
    application->beginProtectedSession();
    QVERIFY2(lastLogLine().contains(QStringLiteral("] Already have protected session ")), qPrintable(lastLogLine()));
    QVERIFY(lastLogLine().endsWith(QStringLiteral(" so not starting another")));
    application->endProtectedSession();
    QVERIFY(lastLogLine().contains(QStringLiteral("will now end activity")));
    const int lines = logLines().size();
    application->endProtectedSession();
    QCOMPARE(logLines().size(), lines);
}

void TestODApplication::secondLaunchMessageIsLogged()
{
    emit ODApplication::instance()->messageReceived(QStringLiteral("new_instance:launched"));
    QCOMPARE(lastLogLine().mid(22), QStringLiteral("[D] [ODApplication] messageReceived: new_instance:launched"));
}

void TestODApplication::broadcasterRunsOnItsOwnThread()
{
    OndeloBroadcaster* broadcaster = ODApplication::instance()->broadcaster();
    QVERIFY(broadcaster);
    QVERIFY(broadcaster->isRunning());
    QCOMPARE(broadcaster->thread(), static_cast<QThread*>(broadcaster));
    QCOMPARE(broadcaster->objectName(), QStringLiteral("broadcaster_thread"));
    QVERIFY(odReadFile(logPath()).contains("[ODApplication] moveToThread"));
    // Its slots run on that thread.
    QThread* ranOn = nullptr;
    QMetaObject::invokeMethod(
        broadcaster, [&] { ranOn = QThread::currentThread(); }, Qt::BlockingQueuedConnection);
    QCOMPARE(ranOn, static_cast<QThread*>(broadcaster));
}

void TestODApplication::lowDiskSpaceSwitchesRecordingOffOnTheBroadcasterThread()
{
    OndeloBroadcaster* broadcaster = ODApplication::instance()->broadcaster();
    // On air, towards a server that takes the connection and says nothing:
    // only a broadcast has a recording to protect.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    QMetaObject::invokeMethod(
        broadcaster,
        [=] {
            broadcaster->setEncoderType(QStringLiteral("mp3lame"));
            broadcaster->broadcast(QStringLiteral("lowdisk"), QStringLiteral("t"), QStringLiteral("c"),
                                   QStringLiteral("127.0.0.1"), port, QStringLiteral("/live"));
        },
        Qt::BlockingQueuedConnection);

    std::atomic<QThread*> heardOn { nullptr };
    std::atomic<int> heard { 0 };
    const QMetaObject::Connection connection = connect(broadcaster, &OndeloBroadcaster::disableRecording,
        broadcaster, [&] {
            heardOn = QThread::currentThread();
            ++heard;
        },
        Qt::DirectConnection);
    emit ODApplication::instance()->sysMonitor()->abortDiskRecording();
    QTRY_COMPARE(heard.load(), 1);
    disconnect(connection);
    // Relayed to the disk recorder from the engine's own thread, and the
    // switch goes off with it so the user can switch it on again.
    QCOMPARE(heardOn.load(), static_cast<QThread*>(broadcaster));
    bool recording = true;
    QMetaObject::invokeMethod(
        broadcaster, [&] { recording = broadcaster->isRecording(); }, Qt::BlockingQueuedConnection);
    QVERIFY(!recording);

    QMetaObject::invokeMethod(
        broadcaster,
        [=] {
            broadcaster->stop();
            broadcaster->setRecording(true);
        },
        Qt::BlockingQueuedConnection);
}

void TestODApplication::cleanUpClosesTheLogFile()
{
    ODApplication::instance()->cleanUp();
    qDebug() << "after the clean-up";

    QStringList lines = logLines();
    for (QString& line : lines)
        line = line.mid(22);
    const int cleaning = lines.lastIndexOf(QStringLiteral("[D] Cleaning up ODApplication"));
    QVERIFY(cleaning >= 0);
    // The broadcaster's thread ended (its last line) before the log closed;
    // only the engine's deletion (its playlist input's ring) may follow.
    const int threadEnd = lines.indexOf(QStringLiteral("[D] Draining autorelease pool"), cleaning);
    QVERIFY(threadEnd > cleaning);
    for (int i = threadEnd + 1; i < lines.size(); ++i)
        QCOMPARE(lines.at(i), QStringLiteral("[D] Destroy ring buffer"));
    QVERIFY(!ODApplication::instance()->broadcaster());
    QVERIFY(!odReadFile(logPath()).contains("Bye bye"));
    QVERIFY(!odReadFile(logPath()).contains("after the clean-up"));

    // With no log file, the export names a file and writes nothing there.
    for (uint seed = 0; seed < 1000; ++seed) {
        QFile stale(QDir(m_environment.tempDir()).filePath(ODDebugLogExportName(seed)));
        QVERIFY(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write("stale export");
    }
    const QString path = ODApplication::instance()->writeLogFiles();
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("OndeloDebugLogs_")));
    QCOMPARE(odReadFile(path), QByteArray("stale export"));
}

int main(int argc, char** argv)
{
    ODTestEnvironment environment(QStringLiteral("tmp %1 folder"));
    if (!environment.isValid())
        return 2;
    environment.applyToThisProcess();
    // A temporary folder that another local user writes to as well.
    if (!odShareWithOtherUsers(environment.root(), environment.tempDir()))
        return 2;
    {
        QFile old(environment.tempDir() + QStringLiteral("/ondelo.log"));
        if (!old.open(QIODevice::WriteOnly) || old.write("left over from an earlier run\r\n") < 0)
            return 2;
    }

    QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));
    ODApplication application(argc, argv);
    if (!odUseEmptyRootDocument(environment))
        return 2;
    application.init();

    TestODApplication test(environment);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_odapplication.moc"
