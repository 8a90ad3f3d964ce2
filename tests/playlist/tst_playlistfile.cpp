// The playlist file: the exact bytes written, what a handmade or foreign
// file loads as, tags that would break a line, and failures to read or write.

#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odmediatools.h"
#include "playlist/playlist.h"
#include "playlist/playlistitem.h"
#include "playlisttracks.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cmath>
#include <sys/resource.h>
#include <sys/stat.h>
#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <memory>

// init() gives each test function a fresh Playlist with a model tester attached. The tracks and
// the temporary folder are made once for the whole case. Every playlist here is named "Default
// playlist" and so reads and writes the same file, which cleanup() removes.
class TestPlaylistFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileNameWithoutAUser();
    void savedBytes();
    void emptyListWritesTheHeaderOnly();
    void failedRowCarriesItsPathAsArtist();
    void tagsCannotBreakTheLine_data();
    void tagsCannotBreakTheLine();
    void extinfSecondsAgreeWithFfprobe_data();
    void extinfSecondsAgreeWithFfprobe();
    void loadHandmadeFile();
    void saveAndLoadRoundTrip();
    void loadReplacesTheListAndStops();
    void missingFileLoadsNothing();
    void failedSavesKeepWhatWasThere();
    void entriesThatCannotBeReadHoldNothing_data();
    void entriesThatCannotBeReadHoldNothing();
    void unreadLengthsAreSavedAsUnknown();
    void namesThatAreNotTextSurviveTheFile();
    void lineBreaksAreRefused();

private:
    // Writes raw bytes straight to the playlist's own file, bypassing save(), so load() can be
    // tried on any content. A failed QVERIFY here returns only from this helper; the calling test
    // carries on.
    void writeFile(const QByteArray& content) const;
    QStringList paths() const;

    QTemporaryDir m_folder;
    PlaylistTracks m_tracks;
    std::unique_ptr<Playlist> m_playlist;
    // Checks every change signal the playlist emits against the model rules, and fails the running
    // test through Qt Test if one is broken.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestPlaylistFile::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_tracks.make(m_folder.path()));
}

void TestPlaylistFile::init()
{
    // The data folder is made before each test, because save() needs it to exist.
    QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)));
    m_playlist = std::make_unique<Playlist>(QStringLiteral("Default playlist"));
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_playlist.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestPlaylistFile::cleanup()
{
    // The tester is destroyed before the playlist, since it still observes that model.
    m_tester.reset();
    m_playlist.reset();
    // Removing the file means each test starts with no saved playlist, which
    // missingFileLoadsNothing depends on.
    QFile::remove(QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                      .filePath("playlist_ondelo_user_loggedout.m3u"));
}

void TestPlaylistFile::writeFile(const QByteArray& content) const
{
    QFile file(m_playlist->getFilename());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QStringList TestPlaylistFile::paths() const
{
    return PlaylistTracks::column(m_playlist.get(), Playlist::RolePath);
}

void TestPlaylistFile::fileNameWithoutAUser()
{
    const QString expected = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                                 .absoluteFilePath("playlist_ondelo_user_loggedout.m3u");
    QCOMPARE(m_playlist->getFilename(), expected);
    // ignoreMessage also makes the test fail if this exact debug line is never printed.
    QTest::ignoreMessage(QtDebugMsg, qPrintable("Playlist::updateFilename() : " + expected));
    m_playlist->updateFilename();
    QCOMPARE(m_playlist->getFilename(), expected);
}

void TestPlaylistFile::savedBytes()
{
    const QString song = m_tracks.path("b-song.flac");
    // A text file named .mp3: it is listed, but there is nothing to read from it.
    const QString silence = QDir(m_folder.path()).filePath("not audio.mp3");
    {
        QFile file(silence);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain text");
    }
    m_playlist->addItem(song, -1);
    m_playlist->addItem(silence, -1);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));

    QVERIFY(m_playlist->save());
    // Each row is an EXTINF line with whole seconds and "artist - title", followed by the path.
    // The unreadable file gets 0 s, an empty artist, and its file name as title.
    const QByteArray expected = "#EXTM3U\n"
                                "#EXTINF:3,Beta - b-song\n"
                                + song.toUtf8() + "\n"
                                "#EXTINF:0, - not audio.mp3\n"
                                + silence.toUtf8() + "\n";
    QCOMPARE(odReadFile(m_playlist->getFilename()), expected);
}

void TestPlaylistFile::emptyListWritesTheHeaderOnly()
{
    writeFile("old content that must go\n");
    QVERIFY(m_playlist->save());
    QCOMPARE(odReadFile(m_playlist->getFilename()), QByteArray("#EXTM3U\n"));
}

void TestPlaylistFile::failedRowCarriesItsPathAsArtist()
{
    const QString gone = QDir(m_folder.path()).filePath("gone.ogg");
    m_playlist->addItem(gone, -1);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    // The row is played, and its playback is then reported as failed.
    m_playlist->playIndex(0);
    m_playlist->playItemResult(false);

    QVERIFY(m_playlist->save());
    // The saved line puts the full path where the artist goes.
    QCOMPARE(odReadFile(m_playlist->getFilename()),
             "#EXTM3U\n#EXTINF:0," + gone.toUtf8() + " - gone.ogg\n" + gone.toUtf8() + "\n");
}

void TestPlaylistFile::tagsCannotBreakTheLine_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("extinfText");

    // "%1" and "%3" in tags must come out literally; they must not be filled in as placeholders.
    QTest::newRow("placeholders stay as written") << "%3 and %1" << "50%2 off" << "%3 and %1 - 50%2 off";
    QTest::newRow("line feed") << "two\nlines" << "title" << "two lines - title";
    // Each CR and each LF becomes one space, so "a\r\nb\rc" turns into "a  b c", with two spaces
    // for the CRLF.
    QTest::newRow("carriage return and line feed") << "artist" << "a\r\nb\rc" << "artist - a  b c";
    QTest::newRow("a path-like title on its own line")
        << "x" << "y\n/etc/passwd" << "x - y /etc/passwd";
}

void TestPlaylistFile::tagsCannotBreakTheLine()
{
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, extinfText);

    const QString path = QDir(m_folder.path()).filePath("awkward.flac");
    QVERIFY(odMakeAudioFile(path, 1.2, {{"artist", artist}, {"title", title}}));
    m_playlist->addItem(path, -1);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    // In memory, the title keeps its line breaks; only the saved line is flattened.
    QCOMPARE(m_playlist->getItem(0)->getTitle(), title);

    QVERIFY(m_playlist->save());
    // A 1.2 s file is saved as 1: whole seconds, rounded down.
    QCOMPARE(odReadFile(m_playlist->getFilename()),
             "#EXTM3U\n#EXTINF:1," + extinfText.toUtf8() + "\n" + path.toUtf8() + "\n");

    // Read back, the file holds the one row and nothing else.
    QVERIFY(m_playlist->load());
    QCOMPARE(paths(), QStringList{path});
}

// Each length has a fraction, so truncation is tested; 61.5 s also checks a value over a minute.
void TestPlaylistFile::extinfSecondsAgreeWithFfprobe_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QStringList>("ffmpegArguments");

    QTest::newRow("mp3") << "probe.mp3" << 12.7 << QStringList{"-b:a", "128k"};
    QTest::newRow("mp3 upper-case suffix") << "PROBE2.MP3" << 4.2 << QStringList{"-f", "mp3"};
    QTest::newRow("flac") << "probe.flac" << 7.9 << QStringList();
    QTest::newRow("ogg") << "probe.ogg" << 9.4 << QStringList();
    QTest::newRow("m4a") << "probe.m4a" << 6.3 << QStringList{"-c:a", "aac"};
    QTest::newRow("wav") << "probe.wav" << 61.5 << QStringList();
    QTest::newRow("aiff") << "probe.aif" << 2.6 << QStringList();
}

void TestPlaylistFile::extinfSecondsAgreeWithFfprobe()
{
    QFETCH(QString, fileName);
    QFETCH(double, seconds);
    QFETCH(QStringList, ffmpegArguments);

    const QString path = QDir(m_folder.path()).filePath(fileName);
    QVERIFY(odMakeAudioFile(path, seconds, {}, QString(), ffmpegArguments));
    m_playlist->addItem(path, -1);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    QVERIFY(m_playlist->save());

    const QString text = QString::fromUtf8(odReadFile(m_playlist->getFilename()));
    // MultilineOption lets ^ match at the start of the EXTINF line rather than only at the start
    // of the file.
    const QRegularExpressionMatch match = QRegularExpression("^#EXTINF:(\\d+),", QRegularExpression::MultilineOption)
                                              .match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    const double probed = odProbeDuration(path);
    QVERIFY(probed > 0);
    // The saved seconds must equal both the floor of ffprobe's length and the whole part of the
    // requested length, for example 12.7 giving 12.
    QCOMPARE(match.captured(1).toInt(), int(std::floor(probed)));
    QCOMPARE(match.captured(1).toInt(), int(seconds));
}

void TestPlaylistFile::loadHandmadeFile()
{
    const QString song = m_tracks.path("zeta.MP3");
    const QString nonAscii = QDir(m_folder.path()).filePath(QStringLiteral("\u00e9t\u00e9 \u2013 \u65e5\u672c.flac"));
    QVERIFY(odMakeAudioFile(nonAscii, 2.2, {{"title", QStringLiteral("\u00c9t\u00e9")}}));

    // Written by hand on another system: CRLF lines, a bookmark, a blank
    // line, comments and a byte-order mark.
    const QByteArray content = "\xEF\xBB\xBF#EXTM3U\r\n"
                               "#EXTINF:999,Wrong - Names are read again\r\n"
                               + song.toUtf8() + "\r\n"
                               "#BOOKMARKINF#12345\r\n"
                               + m_tracks.path("c-song.flac").toUtf8() + "#BOOKMARKINF#8000#BOOKMARKINF#1\r\n"
                               "\r\n"
                               "# a comment\r\n"
                               + nonAscii.toUtf8() + "\r\n"
                               + m_tracks.path("untagged.wav").toUtf8() + "   \n"
                               + m_tracks.path("a-song.Flac").toUtf8();
    writeFile(content);

    QSignalSpy loaded(m_playlist.get(), &Playlist::loaded);
    QVERIFY(m_playlist->load());
    QCOMPARE(loaded.size(), 1);
    // From the content to the rows: the c-song line loses its bookmark suffix, and the blank line
    // becomes an empty row. The comment lines and the header add no row. Trailing spaces stay part
    // of the untagged path, and the last line counts without a newline. Suffix case is kept as
    // written.
    QCOMPARE(paths(), (QStringList{song, m_tracks.path("c-song.flac"), QString(), nonAscii,
                                   m_tracks.path("untagged.wav") + "   ", m_tracks.path("a-song.Flac")}));
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));

    // Names and durations come from the files, not the EXTINF lines.
    QCOMPARE(m_playlist->getItem(0)->getTitle(), QStringLiteral("zeta"));
    // 1 s read from the file, not the 999 in the EXTINF line.
    QCOMPARE(m_playlist->getItem(0)->getDuration(), 1);
    QCOMPARE(m_playlist->getItem(3)->getTitle(), QStringLiteral("\u00c9t\u00e9"));
    // Durations in row order; the empty row and the path with trailing spaces count 0.
    QCOMPARE(m_playlist->getTotalDuration(), 1 + 5 + 0 + 2 + 0 + 2);
}

void TestPlaylistFile::saveAndLoadRoundTrip()
{
    // The names hold '#', '?' and "%41", which URL or percent decoding would change, plus
    // non-Latin letters; all must survive literally.
    const QStringList names{QStringLiteral("caf\u00e9 #1 ?.flac"), QStringLiteral("100%41 \u266b.flac"),
                            QStringLiteral("\u05e9\u05dc\u05d5\u05dd.flac")};
    QStringList written;
    for (const QString& name : names) {
        const QString path = QDir(m_folder.path()).filePath(name);
        QVERIFY(odMakeAudioFile(path, 1.1, {{"title", name}}));
        m_playlist->addItem(path, -1);
        written << path;
    }
    // An empty row inserted at index 1; `written` mirrors it so the expected order stays right.
    m_playlist->addItem(QString(), 1);
    written.insert(1, QString());
    QVERIFY(m_playlist->save());

    // A second playlist with the same name reads the file the first one wrote.
    Playlist other(QStringLiteral("Default playlist"));
    QVERIFY(other.load());
    QVERIFY(PlaylistTracks::waitForTags(&other));
    QCOMPARE(PlaylistTracks::column(&other, Playlist::RolePath), written);
    // Index 3 because the empty row at index 1 pushed the third named file down.
    QCOMPARE(other.getItem(3)->getTitle(), names[2]);
}

void TestPlaylistFile::loadReplacesTheListAndStops()
{
    m_tracks.addAll(m_playlist.get());
    m_playlist->playIndex(2);
    writeFile("#EXTM3U\n" + m_tracks.path("a-song.Flac").toUtf8() + "\n");

    QSignalSpy stopped(m_playlist.get(), &Playlist::stopItem);
    QVERIFY(m_playlist->load());
    QCOMPARE(paths(), QStringList{m_tracks.path("a-song.Flac")});
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    // Loading over a playing list emits stopItem exactly once and leaves nothing current.
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
    QCOMPARE(m_playlist->getCurrentIndex(), -1);
    // Only a-song is left, at 2 s.
    QCOMPARE(m_playlist->getTotalDuration(), 2);
}

void TestPlaylistFile::missingFileLoadsNothing()
{
    m_tracks.addAll(m_playlist.get());
    m_playlist->playIndex(1);
    QVERIFY(!QFile::exists(m_playlist->getFilename()));

    QSignalSpy loaded(m_playlist.get(), &Playlist::loaded);
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable("Playlist::load() failed because can't open file : " + m_playlist->getFilename()));
    // A failed load emits no loaded signal, yet it still empties the list and stops playback.
    QVERIFY(!m_playlist->load());
    QCOMPARE(loaded.size(), 0);
    QCOMPARE(m_playlist->rowCount(), 0);
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
}

void TestPlaylistFile::failedSavesKeepWhatWasThere()
{
    // The data folder is not made here; without it nothing can be written.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // removeRecursively also removes the folder itself; save() must fail rather than create it.
    QVERIFY(QDir(folder).removeRecursively());
    m_tracks.addAll(m_playlist.get());

    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable("Playlist::save() failed because can't open file : " + m_playlist->getFilename()));
    QVERIFY(!m_playlist->save());
    // The five rows are kept after the failed save.
    QCOMPARE(m_playlist->rowCount(), 5);
    QVERIFY(!QFileInfo::exists(folder));

    // A write that fails half-way (here: the process may not write files
    // longer than 16 bytes) leaves the last saved playlist as it was.
    QVERIFY(QDir().mkpath(folder));
    writeFile("#EXTM3U\nkept\n");
    struct rlimit original;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = original;
    small.rlim_cur = 16;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = m_playlist->save();
    // The limit and the handler are restored before any check, so a failure cannot leave later
    // tests running under them.
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(!saved);
    QCOMPARE(odReadFile(m_playlist->getFilename()), QByteArray("#EXTM3U\nkept\n"));
    // No second file is left next to the playlist after the failed write.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"playlist_ondelo_user_loggedout.m3u"});

    // With the limit lifted, the same save succeeds; b-song is the first row, at 3 s.
    QVERIFY(m_playlist->save());
    QVERIFY(odReadFile(m_playlist->getFilename()).startsWith("#EXTM3U\n#EXTINF:3,Beta - b-song\n"));
}

void TestPlaylistFile::entriesThatCannotBeReadHoldNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("FIFO named like an MP3") << "x.mp3" << "fifo" << "not a regular file (a named pipe)";
    QTest::newRow("/dev/zero linked as MP3") << "zero.mp3" << "device" << "not a regular file (a device)";
    QTest::newRow("/dev/zero linked as FLAC") << "zero.flac" << "device" << "not a regular file (a device)";
    QTest::newRow("/dev/zero linked as Ogg") << "zero.ogg" << "device" << "not a regular file (a device)";
    // A download cut short: room taken, nothing written yet.
    QTest::newRow("256 MiB of zeros named .mp3") << "download.mp3" << "zeros" << "no audio found in its first 4 MiB";
    QTest::newRow("256 MiB of zeros named .flac") << "download.flac" << "zeros" << "no audio found in its first 4 MiB";
}

void TestPlaylistFile::entriesThatCannotBeReadHoldNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    const QString hazard = QDir(m_folder.path()).filePath(name);
    QFile::remove(hazard);
    if (kind == "fifo") {
        QCOMPARE(mkfifo(QFile::encodeName(hazard).constData(), 0600), 0);
    } else if (kind == "device") {
        QVERIFY(QFile::link("/dev/zero", hazard));
    } else {
        QFile file(hazard);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // qint64(256) << 20 is 268435456 bytes, made by resize() without writing any data.
        QVERIFY(file.resize(qint64(256) << 20));
    }
    // Should the FIFO be opened after all, a writer comes after a while, so
    // that the test fails on the time taken rather than hanging.
    std::atomic<bool> done{false};
    // The loop runs only for the FIFO row. After 10 s, it opens the FIFO for writing without
    // blocking. Such an open succeeds only while a reader holds the FIFO, and closing it right
    // away gives that reader end of file. Resetting waited repeats this every 10 s.
    std::thread rescuer([&] {
        for (int waited = 0; !done && kind == "fifo"; waited += 50) {
            if (waited >= 10000) {
                const int fd = ::open(QFile::encodeName(hazard).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                    waited = 0;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Runs on every exit, including a failed QVERIFY. The thread must be joined before it is
    // destroyed, or std::thread ends the program.
    auto finish = qScopeGuard([&] {
        done = true;
        rescuer.join();
        QFile::remove(hazard);
    });

    const QString before = m_tracks.path("b-song.flac");
    const QString after = m_tracks.path("zeta.MP3");
    // Paths are written in the file system's encoding, as bytes.
    writeFile("#EXTM3U\n" + QFile::encodeName(before) + "\n" + QFile::encodeName(hazard) + "\n"
              + QFile::encodeName(after) + "\n");

    // The list is there at once, as at sign-in, and the window's thread
    // keeps answering while the files are read.
    QElapsedTimer taken;
    taken.start();
    QVERIFY(m_playlist->load());
    // load() must list the rows without first reading the files.
    QVERIFY2(taken.elapsed() < 2000, qPrintable(QString::number(taken.elapsed())));
    QCOMPARE(paths(), (QStringList{before, hazard, after}));

    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticks;
    // The ticks fire only while this thread's event loop runs, so a gap over 1 s means the thread
    // was blocked while tags were read.
    connect(&ticks, &QTimer::timeout, [&] { longestGap = qMax(longestGap, sinceTick.restart()); });
    ticks.start(20);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get(), 20000));
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));

    // The ordinary rows read and playable; the other one marked with why.
    QCOMPARE(PlaylistTracks::column(m_playlist.get(), Playlist::RoleTitle), (QStringList{"b-song", name, "zeta"}));
    QCOMPARE(m_playlist->data(m_playlist->index(0), Playlist::RoleValid).toBool(), true);
    QCOMPARE(m_playlist->data(m_playlist->index(2), Playlist::RoleValid).toBool(), true);
    QCOMPARE(m_playlist->data(m_playlist->index(1), Playlist::RoleValid).toBool(), false);
    QCOMPARE(m_playlist->data(m_playlist->index(1), Playlist::RoleComment).toString(), reason);
    // b-song's 3 s plus zeta's 1 s; the unreadable row adds nothing.
    QCOMPARE(m_playlist->getTotalDuration(), 3 + 1);

    // The same through the panel's add.
    taken.restart();
    // Adding the same file at the top must also return quickly and end up marked invalid.
    QVERIFY(m_playlist->addItem(hazard, 0));
    QVERIFY2(taken.elapsed() < 1000, qPrintable(QString::number(taken.elapsed())));
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get(), 20000));
    QCOMPARE(m_playlist->data(m_playlist->index(0), Playlist::RoleValid).toBool(), false);
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
}

void TestPlaylistFile::unreadLengthsAreSavedAsUnknown()
{
    // Saved before the reader got to the row: its length is not known yet
    // and is written as such, not as 0 s; once read, as read.
    m_tracks.addAll(m_playlist.get());
    // Row 4 is removed and c-song is appended, so it is the last row, not yet read when save()
    // runs.
    QVERIFY(m_playlist->deleteItem(4));
    const QString song = m_tracks.path("c-song.flac");
    m_playlist->addItem(song, -1);
    QVERIFY(m_playlist->save());
    // An unread length is saved as -1, with an empty artist and the file name as title.
    QVERIFY(odReadFile(m_playlist->getFilename()).endsWith("#EXTINF:-1, - c-song.flac\n" + QFile::encodeName(song) + "\n"));
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    QVERIFY(m_playlist->save());
    // Once read: 5 s and its tags.
    QVERIFY(odReadFile(m_playlist->getFilename()).endsWith("#EXTINF:5,Beta - c-song\n" + QFile::encodeName(song) + "\n"));
}

void TestPlaylistFile::namesThatAreNotTextSurviveTheFile()
{
    // A playable file whose name is Latin-1 on a UTF-8 system, as a drop
    // names it (a percent-encoded byte that is not UTF-8).
    const QByteArray folder = QFile::encodeName(m_folder.path());
    const QByteArray bytes = folder + "/caf\xe9.flac";
    const QString made = QDir(m_folder.path()).filePath("latin1-source.flac");
    QVERIFY(odMakeAudioFile(made, 2.5, {{"title", "Caf\u00e9"}}));
    // The file is given a name that is not valid UTF-8. The guard unlinks it on any exit, since
    // the folder's own cleanup goes through decoded names.
    QCOMPARE(::rename(QFile::encodeName(made).constData(), bytes.constData()), 0);
    auto removeFile = qScopeGuard([&] { ::unlink(bytes.constData()); });
    // The percent-encoded byte must map to a QString that converts back to the exact original
    // bytes.
    const QString path = PlaylistItem::pathFromUrl(QUrl::fromEncoded("file://" + folder.toPercentEncoding("/") + "/caf%E9.flac"));
    QCOMPARE(PlaylistItem::fileNameToBytes(path), bytes);

    // Listed, and read from the right file.
    QVERIFY(m_playlist->addItem(m_tracks.path("zeta.MP3"), -1));
    QVERIFY(m_playlist->addItem(path, -1));
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    QCOMPARE(m_playlist->getItem(1)->getTitle(), QStringLiteral("Caf\u00e9"));
    QCOMPARE(m_playlist->getItem(1)->getDuration(), 2);

    // Saved as its bytes, every other line as before.
    QVERIFY(m_playlist->save());
    // One file, two encodings: the EXTINF title in UTF-8, and the path line as the name's raw
    // bytes.
    QCOMPARE(odReadFile(m_playlist->getFilename()),
             "#EXTM3U\n#EXTINF:1,Alpha - zeta\n" + m_tracks.path("zeta.MP3").toUtf8() + "\n"
                 + "#EXTINF:2, - Caf\xc3\xa9\n" + bytes + "\n");

    // Read back (after a restart) to the same name, the same file.
    Playlist other(QStringLiteral("Default playlist"));
    QVERIFY(other.load());
    QVERIFY(PlaylistTracks::waitForTags(&other));
    QCOMPARE(PlaylistTracks::column(&other, Playlist::RolePath), (QStringList{m_tracks.path("zeta.MP3"), path}));
    // After reloading, the path still maps to the same bytes, and the file is found and valid.
    QCOMPARE(PlaylistItem::fileNameToBytes(other.getItem(1)->source().path), bytes);
    QCOMPARE(other.getItem(1)->getTitle(), QStringLiteral("Caf\u00e9"));
    QVERIFY(other.getItem(1)->isValid());
}

void TestPlaylistFile::lineBreaksAreRefused()
{
    // Saved, such a name would read back as two rows, one a relative path.
    m_playlist->addItem(m_tracks.path("zeta.MP3"), -1);
    const QString broken = QDir(m_folder.path()).filePath("two\nlines.mp3");
    // Names containing an LF or a CR are refused and not added; rowCount stays at 1.
    QVERIFY(!m_playlist->addItem(broken, -1));
    QVERIFY(!m_playlist->addItem(QDir(m_folder.path()).filePath("cr\r.mp3"), 0));
    QCOMPARE(m_playlist->rowCount(), 1);
    QVERIFY(m_playlist->save());
    // The saved file reads back as the one row only.
    QVERIFY(m_playlist->load());
    QCOMPARE(paths(), QStringList{m_tracks.path("zeta.MP3")});
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestPlaylistFile)

#include "tst_playlistfile.moc"
