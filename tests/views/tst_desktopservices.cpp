// Desktop services on a real X server and a private session bus: a file
// manager of the test's own on the bus (org.freedesktop.FileManager1), an
// xdg-open stub on PATH that notes what it was asked to open, and another X
// client that reads the clipboard.

#include "app/odapplication.h"
#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "common/odopenerstub.h"
#include "common/odotheruser.h"
#include "common/odprivatebus.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odxserver.h"
#include "platform/oddesktopservices.h"
#include "platform/oddock.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest>

#include <unistd.h>

namespace {

const char* const kFileManager = "org.freedesktop.FileManager1";

} // namespace

// The file manager: notes every ShowItems call; a silent one never answers.
class ODFileManagerStandIn : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry per `ShowItems` call, in the order the calls came, each holding the URI list that
    // call received. `init` clears it before every test.
    QList<QStringList> calls;
    // When true, the call is still noted, but no reply is ever sent. `init` sets it back to false.
    bool silent = false;

public slots:
    // Exported through `ExportAllSlots` and run on the test's own thread, so it only runs while
    // the test spins the event loop, as the `QTRY_*` macros and `qWait` do.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId)
        calls.append(uris);
        // A delayed reply that is never sent leaves the caller's message unanswered. A caller that
        // blocks on the answer then waits until the bus's timeout.
        if (silent)
            setDelayedReply(true);
    }
};

class TestDesktopServices : public QObject
{
    Q_OBJECT

public:
    // `environment` is held by reference, so it must outlive the test, as it does in `main`.
    // `openerLog` is the file where the opener stub notes each argument it receives.
    TestDesktopServices(const ODTestEnvironment& environment, const QString& openerLog)
        : m_environment(environment)
        , m_openerLog(openerLog)
    {
    }

private slots:
    void initTestCase()
    {
        // A named connection of its own, so the file manager appears on the bus as a client apart
        // from the default session connection that the services call from.
        m_fileManagerBus.reset(new QDBusConnection(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager-stand-in"))));
        QVERIFY(m_fileManagerBus->isConnected());
        // Exports the slot at the object path that `FileManager1` callers use. Claiming the bus
        // name is left to `init`, so it can be done again after a test releases it.
        QVERIFY(m_fileManagerBus->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager,
                                                 QDBusConnection::ExportAllSlots));
    }

    void init()
    {
        // Removing the stub's log means each test or row sees only what it opened itself.
        QFile::remove(m_openerLog);
        m_fileManager.calls.clear();
        m_fileManager.silent = false;
        // The result is not checked because the connection usually still holds the name from the
        // test before.
        m_fileManagerBus->registerService(QLatin1String(kFileManager));
    }

    // Each name carries characters that a shell or a URL parser treats specially: quotes, `$()`,
    // `;`, non-ASCII letters, `%`, `#` and `?`.
    void revealFilePassesThePathAsAnArgument_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("double quote") << QStringLiteral("say \"hi\".mp3");
        QTest::newRow("single quote") << QStringLiteral("it's.mp3");
        QTest::newRow("command substitution") << QStringLiteral("$(touch pwned).mp3");
        QTest::newRow("semicolon") << QStringLiteral("a; touch pwned.mp3");
        QTest::newRow("blanks and non-ASCII") << QStringLiteral("Émission du matin – ça marche 日本.mp3");
        QTest::newRow("percent and hash") << QStringLiteral("100% #1?.mp3");
    }
    void revealFilePassesThePathAsAnArgument()
    {
        QFETCH(QString, name);
        // The folder also holds backticks and blanks, so the whole path must pass through
        // unchanged, not only the file name.
        const QString folder = QDir(m_environment.root()).filePath(QStringLiteral("Recordings `x` here"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        ODDesktopServices services;
        services.revealFile(path);
        QTRY_COMPARE_WITH_TIMEOUT(m_fileManager.calls.size(), 1, 20000);
        const QStringList uris = m_fileManager.calls.first();
        QCOMPARE(uris.size(), 1);
        // Parsing in `StrictMode` fails on characters a URI must escape, so a valid parse shows
        // the path was percent-encoded.
        const QUrl url(uris.first(), QUrl::StrictMode);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        // For example, "100% #1?.mp3" must come back whole. An unescaped `#` or `?` would be read
        // as a fragment or query, and the path would be cut short.
        QCOMPARE(url.toLocalFile(), path);
        // Gives any command started from the name time to leave its file before the check.
        QTest::qWait(300);
        // If a name reached a shell, the `touch` inside it would create a file called `pwned` in
        // the folder or in the working directory.
        QVERIFY2(!QFile::exists(QDir(folder).filePath(QStringLiteral("pwned")))
                     && !QFile::exists(QStringLiteral("pwned")),
                 "nothing of the name ran");
        // While a file manager answers, `revealFile` must not also fall back to the opener.
        QVERIFY2(odOpenedByStub(m_openerLog).isEmpty(), "the folder is not opened as well");
    }

    void revealFileDoesNotWaitForASilentFileManager()
    {
        m_fileManager.silent = true;
        ODDesktopServices services;
        QElapsedTimer clock;
        clock.start();
        // The file manager lives on this thread: waiting for its answer would
        // hang until the bus gave up (25 s).
        services.revealFile(QDir(m_environment.root()).filePath(QStringLiteral("a.mp3")));
        // The 10 s bound is well below the bus timeout, yet roomy for a slow machine.
        QVERIFY2(clock.elapsed() < 10000, "revealFile returned at once");
        QTRY_COMPARE_WITH_TIMEOUT(m_fileManager.calls.size(), 1, 20000);
    }

    void revealFileWithoutAFileManagerOpensTheFolder()
    {
        QVERIFY(m_fileManagerBus->unregisterService(QLatin1String(kFileManager)));
        // Polls through the process's default connection until the bus reports the name gone, so
        // `revealFile` finds no owner.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(kFileManager)));
        const QString folder = QDir(m_environment.root()).filePath(QStringLiteral("Mes émissions; $(id)"));
        QVERIFY(QDir().mkpath(folder));
        // The file itself is never created; only its folder has to be opened.
        const QString path = QDir(folder).filePath(QStringLiteral("show \"1\".mp3"));

        ODDesktopServices services;
        services.revealFile(path);
        QTRY_COMPARE_WITH_TIMEOUT(odOpenedByStub(m_openerLog).size(), 1, 20000);
        // The opener gets the folder's URL, not the file's.
        QCOMPARE(QUrl(odOpenedByStub(m_openerLog).first()).toLocalFile(), folder);
        QVERIFY(m_fileManager.calls.isEmpty());
    }

    // The log is shown as a copy in the temporary folder rather than in place.
    void revealLogsShowsACopyOfTheLog()
    {
        ODDesktopServices services;
        services.revealLogs();
        QTRY_COMPARE_WITH_TIMEOUT(m_fileManager.calls.size(), 1, 20000);
        const QString copy = QUrl(m_fileManager.calls.first().first()).toLocalFile();
        QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY2(QFileInfo(copy).fileName().startsWith(QLatin1String("OndeloDebugLogs_")), qPrintable(copy));
        // The copy holds what the application had logged by then (its start-up lines).
        const QByteArray exported = odReadFile(copy);
        QVERIFY(!exported.isEmpty());
        // The live log may have grown after the copy was made, so the copy only has to be its
        // prefix.
        QVERIFY(odReadFile(QDir::tempPath() + QStringLiteral("/ondelo.log")).startsWith(exported));
    }

    void copyToClipboardReachesOtherClients()
    {
        // Non-ASCII letters and symbols check that the text survives the trip as UTF-8 between two
        // X clients.
        const QString text = QStringLiteral("https://127.0.0.1/u/Zoë — 日本語 ✓");
        ODLogCapture log;
        ODDesktopServices services;
        services.copyToClipboard(text);
        // Each copy is logged together with its text, exactly once.
        QVERIFY(log.count(QStringLiteral("copyToClipboard ") + text) == 1);

        // Another X client: this program in its clipboard-reading role. This
        // process keeps its event loop running to answer for the selection.
        QProcess reader;
        // Runs this same binary, whose `main` takes the `--print-clipboard` branch.
        reader.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-clipboard")});
        QVERIFY(reader.waitForStarted(10000));
        // Polling instead of a blocking `waitForFinished` is what keeps the loop turning while the
        // reader asks for the selection.
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 30000);
        QCOMPARE(reader.exitCode(), 0);
        // The reader writes the text with no trailing newline, so its output must equal the
        // original exactly.
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), text);
    }

    void copyAudioResourceToTempLeavesOneFreshCopy_data()
    {
        // What another user left under the copy's name in the shared
        // temporary folder, where the copy no longer goes.
        QTest::addColumn<QString>("found");
        // When true, `XDG_RUNTIME_DIR` stays set and the copy is expected in the runtime folder.
        // When false, the variable is unset and the application data folder is expected instead.
        QTest::addColumn<bool>("sessionFolder");
        QTest::newRow("nothing, the session's runtime folder") << QString() << true;
        QTest::newRow("nothing, no runtime folder") << QString() << false;
        // A symlink to the user's private file: following it when writing would overwrite that
        // file.
        QTest::newRow("a link to a file of the user") << QStringLiteral("link") << true;
        QTest::newRow("a file of another user") << QStringLiteral("other") << true;
        // A named pipe: opening it for writing blocks until some reader opens it.
        QTest::newRow("a pipe of another user") << QStringLiteral("pipe") << false;
    }
    void copyAudioResourceToTempLeavesOneFreshCopy()
    {
        QFETCH(QString, found);
        QFETCH(bool, sessionFolder);
        // Confirms that the temporary folder from `main`, with its blank and `%`, is in effect, so
        // every path here carries them.
        QVERIFY(QDir::tempPath().contains(QLatin1Char(' ')) && QDir::tempPath().contains(QLatin1Char('%')));
        const QString shared = QDir::tempPath() + QStringLiteral("/audiocheck.mp3");
        const QString target = (sessionFolder ? m_environment.runtimeDir() : m_environment.applicationDataDir())
            + QStringLiteral("/audiocheck.mp3");
        // Clears what an earlier row left, so this row starts from its own state.
        QFile::remove(shared);
        QFile::remove(target);
        const QString own = m_environment.home() + QStringLiteral("/private.txt");
        const QByteArray ownContent = "the user's own, for the user alone";
        QVERIFY(odWriteUsersPrivateFile(own, ownContent));
        const QByteArray planted = "left by another user";
        if (found == QLatin1String("pipe")) {
            // Lets the other user reach the test's temporary folder before planting anything
            // there.
            QVERIFY(odShareWithOtherUsers(m_environment.root(), QDir::tempPath()));
            QVERIFY(odRunAsOtherUser({QStringLiteral("mkfifo"), QStringLiteral("-m"), QStringLiteral("666"), shared}));
        } else if (!found.isEmpty()) {
            QVERIFY(odShareWithOtherUsers(m_environment.root(), QDir::tempPath()));
            // The `"link"` row later expects `shared` to be a symlink. The `"other"` row expects
            // it to hold `planted`.
            QVERIFY(odPlantAsOtherUser({shared}, found == QLatin1String("link") ? own : QString(), planted));
        }
        // An old copy of the user's own is replaced.
        QVERIFY(odWriteUsersPrivateFile(target, "stale"));
        // Saved so the variable can be restored right after the two calls.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (!sessionFolder)
            qunsetenv("XDG_RUNTIME_DIR");

        ODLogCapture log;
        ODDesktopServices services;
        // Two calls check that the second replaces the first copy rather than placing another file
        // beside it.
        const QString first = services.copyAudioResourceToTemp();
        const QString second = services.copyAudioResourceToTemp();
        // Restored before any comparison can end the function early.
        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(first, target);
        QCOMPARE(second, target);
        QCOMPARE(log.count(QStringLiteral("copyAudioResourceToTemp :/sounds/audiocheck.mp3 ") + target), 2);
        // Only `audiocheck.mp3` matches `audiocheck*`: no temporary or numbered copies are left
        // behind.
        QCOMPARE(QDir(QFileInfo(target).path()).entryList({QStringLiteral("audiocheck*")}, QDir::Files),
                 QStringList{QStringLiteral("audiocheck.mp3")});
        QFile resource(QStringLiteral(":/sounds/audiocheck.mp3"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QFile copy(target);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), resource.readAll());
        // The user's own, for the user alone, in a folder no one else can enter.
        QCOMPARE(QFileInfo(target).ownerId(), ::geteuid());
        QCOMPARE(odFileMode(target), 0600);
        QCOMPARE(odFileMode(QFileInfo(target).path()), 0700);
        // Nothing was done to what the other user left.
        QCOMPARE(odReadFile(own), ownContent);
        // Each planted object must still exist in the form it was planted.
        if (found == QLatin1String("link"))
            QVERIFY(QFileInfo(shared).isSymLink());
        else if (found == QLatin1String("other"))
            QCOMPARE(odReadFile(shared), planted);
        else if (found == QLatin1String("pipe"))
            QCOMPARE(QFileInfo(shared).ownerId(), kODOtherUserId);

        // The copy must also decode as audio: MP3, 44100 Hz, two channels, lasting between 1 and
        // 10 seconds.
        const QJsonObject stream = odProbeAudioStream(target);
        QCOMPARE(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mp3"));
        QCOMPARE(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("44100"));
        QCOMPARE(stream.value(QStringLiteral("channels")).toInt(), 2);
        const double seconds = odProbeDuration(target);
        QVERIFY2(seconds > 1.0 && seconds < 10.0, qPrintable(QString::number(seconds)));
    }
    void copyAudioResourceToTempWithoutAFolderOfTheUsers()
    {
        // No runtime folder of the user's, and the data folder's place taken
        // by a file: nothing is written and no path is given to be played.
        const QString data = m_environment.applicationDataDir();
        const QString moved = data + QStringLiteral(".away");
        // Moves the data folder aside, so a file can take its place.
        QVERIFY(QDir().rename(data, moved));
        // A check failing before the folder is back must not leave it away
        // for the tests after this one.
        auto putBack = qScopeGuard([&] {
            // The file at the folder's path is removed first, so the rename back has a free name.
            QFile::remove(data);
            QDir().rename(moved, data);
        });
        // A file where the folder should be, so no folder can be made at that path.
        QVERIFY(odWriteUsersPrivateFile(data, "not a folder"));
        const QString shared = QDir::tempPath() + QStringLiteral("/audiocheck.mp3");
        // Removed now, so its absence afterwards is owed to this call alone.
        QFile::remove(shared);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        ODLogCapture log;
        const QString path = ODDesktopServices().copyAudioResourceToTemp();
        qputenv("XDG_RUNTIME_DIR", runtime);
        // The guard is dismissed and the folder put back by hand before the checks, with the last
        // rename checked, so the restore runs exactly once.
        putBack.dismiss();
        QFile::remove(data);
        QVERIFY(QDir().rename(moved, data));
        // An empty path tells the caller there is nothing to play.
        QCOMPARE(path, QString());
        QVERIFY(log.contains(QStringLiteral("copyAudioResourceToTemp: no folder of the user's own for the sound-check file")));
        // Failing must not fall back to the shared temporary folder either.
        QVERIFY(!QFileInfo::exists(shared));
    }

    // Only `http`, `https` and `mailto` are let through, with any letter case in the scheme. A web
    // URL must also have a host.
    void openURLInBrowserOpensOnlyWebAndMail_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://127.0.0.1/help?a=1&b=é") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org/") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:support@example.org") << true;
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.org/") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("custom handler") << QStringLiteral("ondelo-run://x") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("no scheme") << QStringLiteral("/etc/passwd") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("http without host") << QStringLiteral("http:///etc/passwd") << false;
    }
    void openURLInBrowserOpensOnlyWebAndMail()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        ODLogCapture log;
        ODDesktopServices services;
        services.openURLInBrowser(url);
        // Every call is logged once, whether it is opened or refused.
        QCOMPARE(log.count(QStringLiteral("openURLInBrowser: ") + url), 1);
        if (opened) {
            QTRY_COMPARE_WITH_TIMEOUT(odOpenedByStub(m_openerLog).size(), 1, 20000);
            // Compares parsed URLs, so the upper-case row matches the lower-case scheme that the
            // parsed form holds.
            QCOMPARE(QUrl(odOpenedByStub(m_openerLog).first()), QUrl(url, QUrl::TolerantMode));
        } else {
            QVERIFY(log.containsPrefix(QStringLiteral("openURLInBrowser: refused")));
            // Half a second for a late open to show up in the stub's log.
            QTest::qWait(500);
            QVERIFY(odOpenedByStub(m_openerLog).isEmpty());
        }
    }

    void badgeAndLoopbackDriver()
    {
        ODLogCapture log;
        ODDesktopServices services;
        services.setBadgeLabel(QStringLiteral("99+"));
        QCOMPARE(log.count(QStringLiteral("Set Mac badge text: 99+")), 1);
        QCOMPARE(ODBadgeLabel(), QStringLiteral("99+"));
        services.setBadgeLabel(QString());
        // Clearing the label logs the prefix with nothing after it, exactly once.
        QCOMPARE(log.count(QStringLiteral("Set Mac badge text: ")), 1);
        QVERIFY(ODBadgeLabel().isEmpty());

        services.installLoopbackDevice();
        QVERIFY(log.contains(QStringLiteral("no loop-back driver is available on this system")));
        QTest::qWait(300);
        // No installer or page is opened in place of the driver.
        QVERIFY(odOpenedByStub(m_openerLog).isEmpty());
        // On this platform a file URL comes back unchanged.
        QCOMPARE(services.resolveMacFileReferenceURL(QStringLiteral("file:///a/b.mp3")), QStringLiteral("file:///a/b.mp3"));
    }

private:
    const ODTestEnvironment& m_environment;
    QString m_openerLog;
    ODFileManagerStandIn m_fileManager;
    // Built in `initTestCase`, hence held by pointer.
    std::unique_ptr<QDBusConnection> m_fileManagerBus;
};

int main(int argc, char** argv)
{
    // Checked before any setup, so the reader child uses the display it inherited instead of
    // starting its own server and bus.
    if (argc > 1 && qstrcmp(argv[1], "--print-clipboard") == 0) {
        QGuiApplication reader(argc, argv);
        std::fputs(QGuiApplication::clipboard()->text(QClipboard::Clipboard).toUtf8().constData(), stdout);
        return 0;
    }

    // A temporary folder with a blank and a '%' in its name.
    ODTestEnvironment environment(QStringLiteral("tmp 100% dir"));
    ODXServer xServer;
    // Returning 2 sets setup failures apart from the failure count that `qExec` returns.
    if (!odPrepareDisplayTest(environment, xServer))
        return 2;
    ODPrivateBus bus;
    QString error;
    if (!bus.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 2;
    }
    bus.applyToThisProcess(false);

    // The desktop's opener, as a stub that notes its argument.
    const QString openerLog = odInstallOpenerStub(environment);
    // An empty path means the stub could not be installed.
    if (openerLog.isEmpty())
        return 2;

    int result = 0;
    {
        // Set before the application object is made, so the settings and data paths derived from
        // these names are ready for it.
        QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
        QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));
        // Made after the display, bus and opener are in place, and inside a block, so it is
        // destroyed after `cleanUp` and before `main` returns.
        ODApplication application(argc, argv);
        application.init();
        TestDesktopServices test(environment, openerLog);
        result = QTest::qExec(&test, argc, argv);
        application.cleanUp();
    }
    return result;
}

#include "tst_desktopservices.moc"
