// The real program, started as a user would start it: one instance per user,
// its log file, and a clean shutdown on termination signals.

#include "common/odchildprocess.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odtestprocess.h"
#include "common/odotheruser.h"

#include <QLocalSocket>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLaunched = QStringLiteral("Launched on main thread ->");
constexpr int kStartTimeoutMs = 15000;

// Starts the program and waits until its event loop runs.
bool launch(ODTestProcess& ondelo)
{
    return ondelo.start() && ondelo.waitForOutput(kLaunched, kStartTimeoutMs);
}

// Starts the program where another instance runs: it must hand over and leave with 1.
bool launchAsSecond(ODTestProcess& ondelo)
{
    return ondelo.start() && ondelo.waitForFinished(10000) && ondelo.exitStatus() == QProcess::NormalExit
        && ondelo.exitCode() == 1;
}

// On a machine without a sound card the audio libraries under the engine's
// device backend (ALSA, and the JACK client inside PortAudio) print their own
// complaints to standard error, which the process output merges in.
bool fromTheAudioLibraries(const QString& line)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(ALSA lib |Cannot connect to server |jack server is not running|JackShmReadWritePtr)"));
    return pattern.match(line).hasMatch();
}

// Takes on `fd` the locks that a settings writer holds on its lock file.
bool holdAsAWriter(int fd, bool byFlock, bool byFcntl)
{
    if (byFlock && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return !byFcntl || ::fcntl(fd, F_SETLK, &whole) == 0;
}

} // namespace

class TestApplicationProcess : public QObject
{
    Q_OBJECT

private slots:
    void logFileOfARun();
    void runsWithoutALogFile();
    void logFileIsNotWhatAnotherUserLeft_data();
    void logFileIsNotWhatAnotherUserLeft();
    void echoAndDebugSwitches_data();
    void echoAndDebugSwitches();
    void terminationSignalsQuitCleanly_data();
    void terminationSignalsQuitCleanly();
    void secondStartHandsOverToTheFirst();
    void killedInstanceDoesNotBlockTheNext();
    void emptySettingsLockOfAKilledRunDoesNotHoldTheNext();
    void emptySettingsLockAProcessHoldsIsLeftInPlace_data();
    void emptySettingsLockAProcessHoldsIsLeftInPlace();
    void settingsLockThatIsNoFileDoesNotHoldTheRun_data();
    void settingsLockThatIsNoFileDoesNotHoldTheRun();
    void settingsLockTheUserCannotWrite_data();
    void settingsLockTheUserCannotWrite();
    void busyInstanceStillTakesTheHandOver();
    void malformedMessagesAreDropped();
    void anotherUsersInstanceIsNotTakenForOurs_data();
    void anotherUsersInstanceIsNotTakenForOurs();
    void simultaneousStartsLeaveOne();

private:
    static QProcessEnvironment withEcho(QProcessEnvironment env)
    {
        env.insert(QStringLiteral("ODLOG"), QStringLiteral("1"));
        return env;
    }
};

void TestApplicationProcess::logFileOfARun()
{
    // A '%1' in the temporary folder's name reaches the log inside a message.
    ODTestEnvironment environment(QStringLiteral("tmp%1dir"));
    QVERIFY(environment.isValid());
    const QString logPath = environment.tempDir() + QStringLiteral("/ondelo.log");
    {
        QFile old(logPath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an old run's line\r\n");
    }

    ODTestProcess ondelo(QStringLiteral("ondelo"), environment.processEnvironment());
    QVERIFY(ondelo.start());
    QTRY_VERIFY_WITH_TIMEOUT(odReadFile(logPath).contains(kLaunched.toUtf8()), kStartTimeoutMs);
    QVERIFY(ondelo.signalAndWait(SIGTERM, 10000));
    QCOMPARE(ondelo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ondelo.exitCode(), 0);

    const QByteArray content = odReadFile(logPath);
    QVERIFY(!content.contains("an old run's line"));
    // It holds the user's access tokens: no one else reads it.
    QCOMPARE(odFileMode(logPath), 0600);
    QVERIFY(content.endsWith("\r\n"));
    const QStringList lines = QString::fromLocal8Bit(content).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Every entry starts a line of its own; a message may carry line breaks
    // of its own (the QML layer's warnings end with their call stack), but
    // never the entries' separator.
    for (const QString& line : lines) {
        QVERIFY2(odLogLinePattern().match(line).hasMatch(), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1Char('\r')), qPrintable(line));
    }
    // Written after the file was opened, with the '%1' of the path intact.
    QVERIFY(content.contains(QStringLiteral("attached file %1").arg(logPath).toLocal8Bit()));
    QVERIFY(content.contains("] [U] Launched on main thread -> QThread("));
    QVERIFY(content.contains("] [D] Cleaning up ODApplication\r\n"));
    // Before the file is opened and after it is closed, lines reach only the echo.
    QVERIFY(!content.contains("Creating the directory containing the app data"));
    QVERIFY(!content.contains("Bye bye"));
    // Without ODLOG nothing is echoed.
    QVERIFY2(!ondelo.output().contains(kLaunched), qPrintable(ondelo.output()));
}

void TestApplicationProcess::runsWithoutALogFile()
{
    // Something else holds the log file's name: the program runs on, logging only to the echo.
    ODTestEnvironment environment;
    const QString logPath = environment.tempDir() + QStringLiteral("/ondelo.log");
    QVERIFY(QDir().mkpath(logPath));

    ODTestProcess ondelo(QStringLiteral("ondelo"), withEcho(environment.processEnvironment()));
    QVERIFY2(launch(ondelo), qPrintable(ondelo.output()));
    QVERIFY(ondelo.signalAndWait(SIGTERM, 10000));
    QCOMPARE(ondelo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ondelo.exitCode(), 0);
    QVERIFY(ondelo.output().endsWith(QStringLiteral("Bye bye\n")));
    QVERIFY(ondelo.output().contains(QStringLiteral("ondelo: not logging to %1: ").arg(logPath)));
    QVERIFY(QFileInfo(logPath).isDir());
}

void TestApplicationProcess::logFileIsNotWhatAnotherUserLeft_data()
{
    odAddFoundInSharedFolderRows();
}

void TestApplicationProcess::logFileIsNotWhatAnotherUserLeft()
{
    // The temporary folder is shared with another local user, who was there first.
    QFETCH(QString, found);
    const bool link = found == QLatin1String("link");
    ODTestEnvironment environment;
    QVERIFY(odShareWithOtherUsers(environment.root(), environment.tempDir()));
    const QString logPath = environment.tempDir() + QStringLiteral("/ondelo.log");
    const QString own = environment.home() + QStringLiteral("/private.txt");
    const QByteArray ownContent = "the user's own, for the user alone\n";
    QVERIFY(odWriteUsersPrivateFile(own, ownContent));
    const QByteArray planted = "left by the other user\n";
    QVERIFY(odPlantAsOtherUser({logPath}, link ? own : QString(), planted));

    ODTestProcess ondelo(QStringLiteral("ondelo"), withEcho(environment.processEnvironment()));
    QVERIFY2(launch(ondelo), qPrintable(ondelo.output()));
    QVERIFY(ondelo.signalAndWait(SIGTERM, 10000));
    QCOMPARE(ondelo.exitCode(), 0);

    // Nothing logged there, and the user is told.
    QCOMPARE(odReadFile(own), ownContent);
    QCOMPARE(odFileMode(own), 0600);
    if (link)
        QVERIFY(QFileInfo(logPath).isSymLink());
    else
        QCOMPARE(odReadFile(logPath), planted);
    QVERIFY2(ondelo.output().contains(QStringLiteral("ondelo: not logging to %1: ").arg(logPath)),
             qPrintable(ondelo.output()));
    // Nor is what was left there handed to the crash reporter.
    QVERIFY2(ondelo.output().contains(QStringLiteral("[CrashReporter] database ycapbi_fzk, application Ondelo 31.5, "
                                                     "no log file attached\n")),
             qPrintable(ondelo.output()));
    QVERIFY(!ondelo.output().contains(QStringLiteral("attached file")));
}

void TestApplicationProcess::echoAndDebugSwitches_data()
{
    QTest::addColumn<QString>("odDebug");
    QTest::addColumn<bool>("debugExpected");
    QTest::newRow("unset") << QString() << false;
    QTest::newRow("empty still switches on") << QString("") << true;
    QTest::newRow("any value") << QString("0") << true;
}

void TestApplicationProcess::echoAndDebugSwitches()
{
    QFETCH(QString, odDebug);
    QFETCH(bool, debugExpected);

    ODTestEnvironment environment;
    QProcessEnvironment env = withEcho(environment.processEnvironment());
    if (!odDebug.isNull())
        env.insert(QStringLiteral("ODDEBUG"), odDebug);
    // A '%1' in the data folder's path appears unchanged in the echoed line.
    const QString dataHome = environment.root() + QStringLiteral("/data %1 home");
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);

    // No sound devices, and none of the system's: ALSA has nothing to
    // complain about between the echoed lines.
    ODTestAudioDevices devices(environment.root() + QStringLiteral("/audio"));
    QVERIFY2(devices.create({}), qPrintable(devices.errorString()));
    devices.applyTo(env);

    ODTestProcess ondelo(QStringLiteral("ondelo"), env);
    QVERIFY2(launch(ondelo), qPrintable(ondelo.output()));
    QVERIFY(ondelo.signalAndWait(SIGTERM, 10000));

    // Every echoed line is a log line; the QML layer's warnings carry their
    // call stack, one "@" frame a line, right after them.
    const QString output = ondelo.output();
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    bool inEntry = false;
    for (const QString& line : lines) {
        const bool stamped = odLogLinePattern().match(line).hasMatch();
        const bool frame = inEntry && line.startsWith(QLatin1Char('@'));
        QVERIFY2(fromTheAudioLibraries(line) || stamped || frame, qPrintable(line));
        inEntry = stamped || frame;
    }
    QVERIFY(output.contains(QStringLiteral("] [D] Creating the directory containing the app data : %1/ondelo/Ondelo\n").arg(dataHome)));
    QVERIFY(QFileInfo(dataHome + QStringLiteral("/ondelo/Ondelo")).isDir());
    // Made for the user alone: the cookie file lives there.
    QCOMPARE(odFileMode(dataHome + QStringLiteral("/ondelo/Ondelo")), 0700);
    QCOMPARE(odFileMode(dataHome + QStringLiteral("/ondelo")), 0700);
    QVERIFY(output.contains(QStringLiteral("] [D] [ODApplication] debugMode: %1\n").arg(debugExpected ? "true" : "false")));
}

void TestApplicationProcess::terminationSignalsQuitCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestApplicationProcess::terminationSignalsQuitCleanly()
{
    QFETCH(int, signalNumber);
    ODTestEnvironment environment;
    ODTestProcess ondelo(QStringLiteral("ondelo"), withEcho(environment.processEnvironment()));
    QVERIFY2(launch(ondelo), qPrintable(ondelo.output()));

    QVERIFY(ondelo.signalAndWait(signalNumber, 10000));
    QCOMPARE(ondelo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ondelo.exitCode(), 0);

    const QString output = ondelo.output();
    const int cleaning = output.indexOf(QStringLiteral("] [D] Cleaning up ODApplication\n"));
    const int bye = output.indexOf(QStringLiteral("] [U] Bye bye\n"));
    QVERIFY2(cleaning > 0 && bye > cleaning, qPrintable(output));
    QVERIFY(output.endsWith(QStringLiteral("Bye bye\n")));
    QCOMPARE(output.count(QStringLiteral("Cleaning up ODApplication")), 1);
}

void TestApplicationProcess::secondStartHandsOverToTheFirst()
{
    ODTestEnvironment environment;
    const QProcessEnvironment env = withEcho(environment.processEnvironment());
    ODTestProcess first(QStringLiteral("ondelo"), env);
    QVERIFY2(launch(first), qPrintable(first.output()));
    const QString logPath = environment.tempDir() + QStringLiteral("/ondelo.log");

    // Leaving with 1 means the first acknowledged within the 5000 ms the second waits.
    ODTestProcess second(QStringLiteral("ondelo"), env);
    QVERIFY2(launchAsSecond(second), qPrintable(second.output()));
    QVERIFY2(second.output().contains(QStringLiteral("] [D] Detected Ondelo already running.\n")), qPrintable(second.output()));
    QVERIFY(!second.output().contains(kLaunched));

    QVERIFY2(first.waitForOutput(QStringLiteral("] [D] [ODApplication] messageReceived: new_instance:launched\n"), 5000),
             qPrintable(first.output()));
    QVERIFY(first.isRunning());
    // The second start leaves the first one's log alone.
    QTRY_VERIFY(odReadFile(logPath).contains("[ODApplication] messageReceived: new_instance:launched\r\n"));
    QVERIFY(odReadFile(logPath).contains(kLaunched.toUtf8()));

    // A first instance that has been running for a while still holds the lock.
    QTest::qWait(1500);
    ODTestProcess third(QStringLiteral("ondelo"), env);
    QVERIFY2(launchAsSecond(third), qPrintable(third.output()));
    QVERIFY(first.waitForOutput(QRegularExpression(QStringLiteral("(messageReceived: new_instance:launched\n.*){2}"),
                                                   QRegularExpression::DotMatchesEverythingOption), 5000));

    QVERIFY(first.signalAndWait(SIGTERM, 10000));
    QCOMPARE(first.exitCode(), 0);
}

void TestApplicationProcess::killedInstanceDoesNotBlockTheNext()
{
    ODTestEnvironment environment;
    const QProcessEnvironment env = withEcho(environment.processEnvironment());
    ODTestProcess first(QStringLiteral("ondelo"), env);
    QVERIFY2(launch(first), qPrintable(first.output()));
    first.kill();
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    ODTestProcess next(QStringLiteral("ondelo"), env);
    QVERIFY2(launch(next), qPrintable(next.output()));
    QVERIFY(!next.output().contains(QStringLiteral("Detected Ondelo already running.")));

    // And the one that took over is the primary for later starts.
    ODTestProcess later(QStringLiteral("ondelo"), env);
    QVERIFY2(launchAsSecond(later), qPrintable(later.output()));
    // The new primary may still be starting its window on a busy machine when
    // the hand-over arrives; it answers once its event loop turns.
    QVERIFY2(next.waitForOutput(QStringLiteral("messageReceived: new_instance:launched"), 20000),
             qPrintable(QStringLiteral("the new primary:\n%1\nthe later start:\n%2").arg(next.output(), later.output())));

    QVERIFY(next.signalAndWait(SIGTERM, 10000));
    QCOMPARE(next.exitCode(), 0);
}

void TestApplicationProcess::emptySettingsLockOfAKilledRunDoesNotHoldTheNext()
{
    // What a run killed between creating the settings' lock and writing its
    // process id into it leaves behind: Qt takes such a lock for stale only
    // when it is 30 s old, and until then every settings write of the next
    // start waits for it on the window's thread.
    ODTestEnvironment environment;
    const QProcessEnvironment env = withEcho(environment.processEnvironment());
    const QString folder = QDir(environment.configHome()).filePath(QStringLiteral("ondelo"));
    QVERIFY(QDir().mkpath(folder));
    QFile lock(QDir(folder).filePath(QStringLiteral("Ondelo.conf.lock")));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.close();

    ODTestProcess next(QStringLiteral("ondelo"), env);
    QVERIFY2(launch(next), qPrintable(next.output()));
    // The start's own settings are written, and a later start is answered,
    // long before that lock would count as stale.
    const QString settingsPath = QDir(folder).filePath(QStringLiteral("Ondelo.conf"));
    QTRY_VERIFY_WITH_TIMEOUT(odReadFile(settingsPath).contains("ONDELO_VERSION"), 15000);
    ODTestProcess later(QStringLiteral("ondelo"), env);
    QVERIFY2(launchAsSecond(later), qPrintable(later.output()));
    QVERIFY2(next.waitForOutput(QStringLiteral("messageReceived: new_instance:launched"), 15000),
             qPrintable(later.output()));
    QVERIFY(!later.output().contains(QStringLiteral("has not answered yet")));

    QVERIFY(next.signalAndWait(SIGTERM, 10000));
    QCOMPARE(next.exitCode(), 0);
}

void TestApplicationProcess::emptySettingsLockAProcessHoldsIsLeftInPlace_data()
{
    QTest::addColumn<bool>("byFlock");
    QTest::addColumn<bool>("byFcntl");

    // Qt's own writers take a flock; a writer on a network file system, or
    // of another make, an fcntl lock.
    QTest::newRow("flock") << true << false;
    QTest::newRow("fcntl") << false << true;
    QTest::newRow("flock and fcntl") << true << true;
}

void TestApplicationProcess::emptySettingsLockAProcessHoldsIsLeftInPlace()
{
    QFETCH(bool, byFlock);
    QFETCH(bool, byFcntl);

    // This process is a settings writer between creating the lock and
    // writing its process id into it: the lock is empty, and held. Were it
    // removed, the program would take the settings while this writer still
    // believes it holds them.
    ODTestEnvironment environment;
    const QProcessEnvironment env = withEcho(environment.processEnvironment());
    const QString folder = QDir(environment.configHome()).filePath(QStringLiteral("ondelo"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray lockPath = QFile::encodeName(QDir(folder).filePath(QStringLiteral("Ondelo.conf.lock")));
    // Nothing else in this process may open the lock: closing any descriptor
    // of it would drop this process's fcntl lock.
    int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    auto letGo = qScopeGuard([&fd] {
        if (fd >= 0)
            ::close(fd);
    });
    QVERIFY(holdAsAWriter(fd, byFlock, byFcntl));
    struct stat held {};
    QVERIFY(::fstat(fd, &held) == 0);

    ODTestProcess ondelo(QStringLiteral("ondelo"), env);
    // Its start has looked at the lock by the time its event loop runs.
    QVERIFY2(launch(ondelo), qPrintable(ondelo.output()));
    struct stat named {};
    QVERIFY2(::stat(lockPath.constData(), &named) == 0,
             qPrintable(QStringLiteral("the lock a live writer holds is gone:\n") + ondelo.output()));
    QCOMPARE(named.st_ino, held.st_ino);

    // The writer is done and lets go as Qt does, removing the lock before
    // closing it: the program's own settings writes follow.
    QVERIFY(::unlink(lockPath.constData()) == 0);
    ::close(fd);
    fd = -1;
    const QString settingsPath = QDir(folder).filePath(QStringLiteral("Ondelo.conf"));
    QTRY_VERIFY_WITH_TIMEOUT(odReadFile(settingsPath).contains("ONDELO_VERSION"), 20000);

    QVERIFY(ondelo.signalAndWait(SIGTERM, 10000));
    QCOMPARE(ondelo.exitCode(), 0);
}

void TestApplicationProcess::settingsLockThatIsNoFileDoesNotHoldTheRun_data()
{
    QTest::addColumn<QString>("found");

    QTest::newRow("pipe") << "pipe";
    QTest::newRow("link to nothing") << "link to nothing";
    QTest::newRow("link to a folder") << "link to a folder";
    QTest::newRow("empty folder") << "empty folder";
}

void TestApplicationProcess::settingsLockThatIsNoFileDoesNotHoldTheRun()
{
    QFETCH(QString, found);

    // Qt's settings lock is always a plain file. Anything else under its
    // name is no process's lock, yet Qt waits on it for ever at the first
    // settings write (a pipe even blocks the lock's open): the window's
    // thread would never turn again, nor end on a termination signal.
    ODTestEnvironment environment;
    const QProcessEnvironment env = withEcho(environment.processEnvironment());
    const QString folder = QDir(environment.configHome()).filePath(QStringLiteral("ondelo"));
    QVERIFY(QDir().mkpath(folder));
    const QString lockPath = QDir(folder).filePath(QStringLiteral("Ondelo.conf.lock"));
    const QByteArray nativeLock = QFile::encodeName(lockPath);
    const QString elsewhere = environment.root() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    if (found == QLatin1String("pipe"))
        QVERIFY(::mkfifo(nativeLock.constData(), 0600) == 0);
    else if (found == QLatin1String("link to nothing"))
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/gone"), lockPath));
    else if (found == QLatin1String("link to a folder"))
        QVERIFY(QFile::link(elsewhere, lockPath));
    else
        QVERIFY(QDir().mkpath(lockPath));

    ODTestProcess ondelo(QStringLiteral("ondelo"), env);
    QVERIFY2(launch(ondelo), qPrintable(ondelo.output()));
    const QString settingsPath = QDir(folder).filePath(QStringLiteral("Ondelo.conf"));
    QTRY_VERIFY2_WITH_TIMEOUT(odReadFile(settingsPath).contains("ONDELO_VERSION"), qPrintable(ondelo.output()), 20000);
    // Only the name went: what a link led to is still there.
    QVERIFY(QFileInfo(elsewhere).isDir());

    QVERIFY2(ondelo.signalAndWait(SIGTERM, 10000), qPrintable(ondelo.output()));
    QCOMPARE(ondelo.exitCode(), 0);
}

void TestApplicationProcess::settingsLockTheUserCannotWrite_data()
{
    QTest::addColumn<bool>("ownedByRoot");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("namesEndedProcess");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("planted");

    // What a run under sudo leaves in the user's folder, or a lock the user
    // made read-only: Qt removes a stale lock only after opening it for
    // writing, so it would wait on these for ever.
    QTest::newRow("root's empty lock") << true << 0644 << false << QString() << QString();
    QTest::newRow("root's empty lock the user cannot read") << true << 0600 << false << QString() << QString();
    QTest::newRow("the user's empty lock, read-only") << false << 0444 << false << QString() << QString();
    QTest::newRow("root's lock naming an ended process") << true << 0644 << true << QString() << QString();
    QTest::newRow("root's lock naming an ended process, unreadable") << true << 0600 << true << QString() << QString();
    QTest::newRow("the user's read-only lock naming an ended process")
        << false << 0444 << true << QString() << QString();
    // One the user can write is Qt's to judge, as it always was.
    QTest::newRow("the user's lock naming an ended process") << false << 0644 << true << QString() << QString();
    // A live process of another user holds it: whoever owns it, it stays.
    QTest::newRow("root's empty lock held by flock") << true << 0644 << false << "flock" << QString();
    QTest::newRow("root's empty lock held by fcntl") << true << 0644 << false << "fcntl" << QString();
    QTest::newRow("root's unreadable empty lock held by flock") << true << 0600 << false << "flock" << QString();
    QTest::newRow("root's unreadable empty lock held by fcntl") << true << 0600 << false << "fcntl" << QString();
    QTest::newRow("the user's read-only empty lock held by flock") << false << 0444 << false << "flock" << QString();
    QTest::newRow("root's lock naming its live holder, held by fcntl") << true << 0644 << true << "fcntl" << QString();
    // Qt takes a link to a plain file for that file: only the link goes.
    QTest::newRow("a link to root's lock naming an ended process") << true << 0644 << true << QString() << "link";
    QTest::newRow("a link to root's unreadable empty lock") << true << 0600 << false << QString() << "link";
    QTest::newRow("a link to the user's read-only lock naming an ended process")
        << false << 0444 << true << QString() << "link";
    QTest::newRow("a link to root's lock naming its live holder, held by flock")
        << true << 0644 << true << "flock" << "link";
    // Qt removes the user's stale lock only while it holds its removal lock:
    // one a run left that Qt cannot write holds it up for ever the same way.
    QTest::newRow("root's removal lock naming an ended process")
        << true << 0644 << true << QString() << "removal lock";
    QTest::newRow("the user's read-only empty removal lock") << false << 0444 << false << QString() << "removal lock";
    QTest::newRow("root's removal lock naming its live holder, held by flock")
        << true << 0644 << true << "flock" << "removal lock";
}

void TestApplicationProcess::settingsLockTheUserCannotWrite()
{
    QFETCH(bool, ownedByRoot);
    QFETCH(int, mode);
    QFETCH(bool, namesEndedProcess);
    QFETCH(QString, holder);
    QFETCH(QString, planted);
    if (::geteuid() != 0)
        QSKIP("starting the program as an ordinary user beside root's files takes root");

    // The program runs as an ordinary user whose folders these are; the
    // lock in their settings folder is root's, or the user's own.
    ODTestEnvironment environment;
    const QProcessEnvironment env = withEcho(environment.processEnvironment());
    const QString folder = QDir(environment.configHome()).filePath(QStringLiteral("ondelo"));
    QVERIFY(QDir().mkpath(folder));
    const QString elsewhere = environment.root() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    const QString user = QStringLiteral("%1:%1").arg(kODOtherUserId);
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), user, environment.root()}), 0);

    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    QVERIFY(ended.waitForStarted(10000));
    const qint64 endedPid = ended.processId();
    QVERIFY(ended.waitForFinished(10000));
    // As Qt writes it: process id, program, host.
    const auto naming = [](qint64 pid) {
        return QByteArray::number(pid) + "\nondelo\n" + QSysInfo::machineHostName().toUtf8() + '\n';
    };
    QByteArray content;
    if (namesEndedProcess)
        content = naming(holder.isEmpty() ? endedPid : qint64(::getpid()));
    const QByteArray lockPath = QFile::encodeName(QDir(folder).filePath(QStringLiteral("Ondelo.conf.lock")));
    const bool throughLink = planted == QLatin1String("link");
    const bool besideStaleLock = planted == QLatin1String("removal lock");
    const QByteArray plantedName = besideStaleLock ? lockPath + ".rmlock" : lockPath;
    const QByteArray filePath = throughLink ? QFile::encodeName(elsewhere + QStringLiteral("/lock")) : plantedName;
    if (besideStaleLock) {
        // The user's own, which Qt takes for stale and can remove.
        QFile stale(QFile::decodeName(lockPath));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        QCOMPARE(stale.write(naming(endedPid)), qint64(naming(endedPid).size()));
        stale.close();
        QCOMPARE(::chown(lockPath.constData(), kODOtherUserId, kODOtherUserId), 0);
    }
    // Nothing else in this process may open the lock: closing any descriptor
    // of it would drop this process's fcntl lock.
    int fd = ::open(filePath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    auto letGo = qScopeGuard([&fd] {
        if (fd >= 0)
            ::close(fd);
    });
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    if (!ownedByRoot)
        QCOMPARE(::fchown(fd, kODOtherUserId, kODOtherUserId), 0);
    QCOMPARE(::fchmod(fd, mode_t(mode)), 0);
    QVERIFY(holdAsAWriter(fd, holder == QLatin1String("flock"), holder == QLatin1String("fcntl")));
    struct stat held {};
    QVERIFY(::fstat(fd, &held) == 0);
    if (holder.isEmpty()) {
        ::close(fd);
        fd = -1;
    }
    if (throughLink) {
        QVERIFY(::symlink(filePath.constData(), plantedName.constData()) == 0);
        QCOMPARE(::lchown(plantedName.constData(), kODOtherUserId, kODOtherUserId), 0);
    }

    ODTestProcess ondelo(QStringLiteral("ondelo"), env);
    QVERIFY2(ondelo.startAsOtherUser() && ondelo.waitForOutput(kLaunched, kStartTimeoutMs), qPrintable(ondelo.output()));
    if (!holder.isEmpty()) {
        // Its start has looked at the lock by the time its event loop runs.
        struct stat named {};
        QVERIFY2(::stat(plantedName.constData(), &named) == 0,
                 qPrintable(QStringLiteral("the lock a live process holds is gone:\n") + ondelo.output()));
        QCOMPARE(named.st_ino, held.st_ino);
        // The holder is done and lets go as Qt does, removing it first.
        QVERIFY(::unlink(plantedName.constData()) == 0);
        ::close(fd);
        fd = -1;
    }
    const QString settingsPath = QDir(folder).filePath(QStringLiteral("Ondelo.conf"));
    QTRY_VERIFY2_WITH_TIMEOUT(odReadFile(settingsPath).contains("ONDELO_VERSION"), qPrintable(ondelo.output()), 20000);
    QCOMPARE(QFileInfo(settingsPath).ownerId(), kODOtherUserId);
    // Only the link went: the file it led to is still there as it was.
    if (throughLink) {
        QVERIFY(QFileInfo::exists(QFile::decodeName(filePath)));
        QCOMPARE(odReadFile(QFile::decodeName(filePath)), content);
    }

    QVERIFY2(ondelo.signalAndWait(SIGTERM, 10000), qPrintable(ondelo.output()));
    QCOMPARE(ondelo.exitCode(), 0);
}

void TestApplicationProcess::busyInstanceStillTakesTheHandOver()
{
    // A running instance whose event loop does not turn for longer than the
    // second start waits (a stopped process here; a loaded machine right after
    // start-up in real life) must not end up beside a second instance.
    ODTestEnvironment environment;
    const QProcessEnvironment env = withEcho(environment.processEnvironment());
    ODTestProcess first(QStringLiteral("ondelo"), env);
    QVERIFY2(launch(first), qPrintable(first.output()));
    QCOMPARE(::kill(pid_t(first.pid()), SIGSTOP), 0);

    ODTestProcess second(QStringLiteral("ondelo"), env);
    const bool handedOver = launchAsSecond(second);
    ::kill(pid_t(first.pid()), SIGCONT);
    QVERIFY2(handedOver, qPrintable(second.output()));
    QVERIFY2(second.output().contains(QStringLiteral("has not answered yet")), qPrintable(second.output()));
    QVERIFY(!second.output().contains(kLaunched));

    // Once it turns again, the first reads the message left waiting for it.
    QVERIFY2(first.waitForOutput(QStringLiteral("messageReceived: new_instance:launched"), 5000),
             qPrintable(first.output()));
    QVERIFY(first.signalAndWait(SIGTERM, 10000));
    QCOMPARE(first.exitCode(), 0);
}

void TestApplicationProcess::malformedMessagesAreDropped()
{
    ODTestEnvironment environment;
    const QProcessEnvironment env = withEcho(environment.processEnvironment());
    ODTestProcess first(QStringLiteral("ondelo"), env);
    QVERIFY2(launch(first), qPrintable(first.output()));
    const QString socketPath = environment.runtimeDir() + QStringLiteral("/Ondelo-%1.socket").arg(::getuid());

    const auto sendRaw = [&](const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        socket.waitForReadyRead(300);
        return true;
    };
    // A length no message of ours has, then a frame cut short, then a peer that leaves at once.
    QVERIFY(sendRaw(QByteArray::fromHex("ffffffff") + QByteArray(64, 'x')));
    QVERIFY(sendRaw(QByteArray::fromHex("00000010") + "short"));
    QVERIFY(sendRaw(QByteArray()));
    QVERIFY(first.waitForOutput(QStringLiteral("dropping a message of 4294967295 bytes"), 5000));

    ODTestProcess second(QStringLiteral("ondelo"), env);
    QVERIFY2(launchAsSecond(second), qPrintable(second.output()));
    QVERIFY(first.waitForOutput(QStringLiteral("messageReceived: new_instance:launched"), 5000));
    QCOMPARE(first.output().count(QStringLiteral("messageReceived:")), 1);
    QVERIFY(first.signalAndWait(SIGTERM, 10000));
    QCOMPARE(first.exitCode(), 0);
}

void TestApplicationProcess::anotherUsersInstanceIsNotTakenForOurs_data()
{
    QTest::addColumn<bool>("sessionFolder");
    QTest::addColumn<int>("namesTaken");
    QTest::addColumn<bool>("deepHome");
    QTest::newRow("the session's runtime folder") << true << 0 << false;
    QTest::newRow("no runtime folder") << false << 0 << false;
    QTest::newRow("no runtime folder, the other user holds the folder's name") << false << 1 << false;
    // Every name the temporary folder once offered, taken first.
    QTest::newRow("no runtime folder, the other user holds eight folder names") << false << 8 << false;
    // The data folder's socket path is longer than a local socket's may be.
    QTest::newRow("no runtime folder, a deep home") << false << 0 << true;
}

void TestApplicationProcess::anotherUsersInstanceIsNotTakenForOurs()
{
    // Another local user, in the shared temporary folder first, leaves a lock
    // of a live process and a socket that answers as a running instance, and
    // folders of theirs under the names of the user's.
    QFETCH(bool, sessionFolder);
    QFETCH(int, namesTaken);
    QFETCH(bool, deepHome);
    ODTestEnvironment environment;
    QVERIFY(odShareWithOtherUsers(environment.root(), environment.tempDir()));
    QProcessEnvironment env = withEcho(environment.processEnvironment());
    if (!sessionFolder)
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QString dataFolder = environment.applicationDataDir();
    if (deepHome) {
        const QString deepData = environment.root() + QStringLiteral("/a-home-folder-deep-in-a-long-path/") + QString(60, QLatin1Char('d'));
        env.insert(QStringLiteral("XDG_DATA_HOME"), deepData);
        dataFolder = deepData + QStringLiteral("/ondelo/Ondelo");
    }
    const QString id = QStringLiteral("Ondelo-%1").arg(::getuid());
    const QString shared = environment.tempDir() + QLatin1Char('/');
    QStringList planted{shared + id + QStringLiteral(".lock"), shared + id + QStringLiteral(".socket")};
    for (int i = 0; i < namesTaken; ++i) {
        const QString name = shared + id + (i == 0 ? QString() : QStringLiteral("-%1").arg(i));
        QVERIFY(odRunAsOtherUser({QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("777"), name}));
        planted << name + QLatin1Char('/') + id + QStringLiteral(".lock")
                << name + QLatin1Char('/') + id + QStringLiteral(".socket");
    }
    ODChildProcess other;
    const QStringList command = odAsOtherUser(QStringList{QStringLiteral("python3"), QStringLiteral(OD_PLANTED_INSTANCE)} + planted);
    other.start(command.first(), command.mid(1));
    QVERIFY(other.waitForStarted(10000));
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += other.readAllStandardOutput()).contains("READY\n")
                                 || other.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(heard.contains("READY\n"), other.readAllStandardError().constData());

    ODTestProcess first(QStringLiteral("ondelo"), env);
    QVERIFY2(launch(first), qPrintable(first.output()));
    QVERIFY(!first.output().contains(QStringLiteral("Detected Ondelo already running.")));
    // Its lock in a folder of the user's alone, inside the home when there
    // is no runtime folder: never in the shared temporary folder.
    const QString folder = sessionFolder ? environment.runtimeDir() : dataFolder;
    QCOMPARE(odFileMode(folder), 0700);
    QCOMPARE(QFileInfo(folder).ownerId(), ::geteuid());
    QVERIFY(QFileInfo::exists(folder + QLatin1Char('/') + id + QStringLiteral(".lock")));
    QVERIFY(QFileInfo(folder + QLatin1Char('/') + id + QStringLiteral(".socket")).isReadable());
    QCOMPARE(first.output().contains(QStringLiteral(".socket is too long for a local socket; reached through the "
                                                    "folder's descriptor")),
             deepHome);
    // Nothing of the user's goes in the shared temporary folder but the log
    // (and the runtime-<user> folder Qt itself makes without a runtime folder).
    for (const QFileInfo& entry : QDir(shared).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        if (entry.fileName() != QLatin1String("ondelo.log") && !entry.fileName().startsWith(QLatin1String("runtime-")))
            QVERIFY2(entry.ownerId() == kODOtherUserId, qPrintable(entry.filePath()));
    }

    // Between the user's own starts nothing changes.
    ODTestProcess second(QStringLiteral("ondelo"), env);
    QVERIFY2(launchAsSecond(second), qPrintable(second.output()));
    QVERIFY(first.waitForOutput(QStringLiteral("] [D] [ODApplication] messageReceived: new_instance:launched\n"), 5000));
    QVERIFY(first.signalAndWait(SIGTERM, 10000));
    QCOMPARE(first.exitCode(), 0);

    // And the other user heard from neither.
    other.closeWriteChannel();
    QVERIFY(other.waitForFinished(10000));
    heard += other.readAllStandardOutput();
    QVERIFY2(!heard.contains("MESSAGE"), heard.constData());
}

void TestApplicationProcess::simultaneousStartsLeaveOne()
{
    ODTestEnvironment environment;
    const QProcessEnvironment env = withEcho(environment.processEnvironment());
    constexpr int kStarts = 4;
    std::vector<std::unique_ptr<ODTestProcess>> processes;
    for (int i = 0; i < kStarts; ++i)
        processes.push_back(std::make_unique<ODTestProcess>(QStringLiteral("ondelo"), env));
    for (auto& process : processes)
        QVERIFY(process->start());

    // All but one hand their message over and leave with 1.
    QDeadlineTimer deadline(20000);
    int finished = 0;
    while (!deadline.hasExpired()) {
        finished = 0;
        for (auto& process : processes)
            finished += process->waitForFinished(50) ? 1 : 0;
        if (finished == kStarts - 1)
            break;
    }
    QCOMPARE(finished, kStarts - 1);
    QTest::qWait(300);

    ODTestProcess* survivor = nullptr;
    for (auto& process : processes) {
        if (process->isRunning()) {
            QVERIFY(!survivor);
            survivor = process.get();
        } else {
            QCOMPARE(process->exitCode(), 1);
            QVERIFY2(process->output().contains(QStringLiteral("Detected Ondelo already running.")),
                     qPrintable(process->output()));
        }
    }
    QVERIFY(survivor);
    QVERIFY2(survivor->waitForOutput(kLaunched, kStartTimeoutMs), qPrintable(survivor->output()));
    QVERIFY(survivor->waitForOutput(
        QRegularExpression(QStringLiteral("(messageReceived: new_instance:launched\n.*){%1}").arg(kStarts - 1),
                           QRegularExpression::DotMatchesEverythingOption),
        5000));
    QVERIFY(survivor->signalAndWait(SIGTERM, 10000));
    QCOMPARE(survivor->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestApplicationProcess)
#include "tst_applicationprocess.moc"
