// The default playlist inside the application object: made with the core
// objects, reloaded from the user's own file on every user change, and
// destroyed by the clean-up.

#include "app/odapplication.h"
#include "common/odlogcapture.h"
#include "common/odtestapplication.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "playlist/playlist.h"
#include "playlist/playlistaudiogenerator.h"
#include "playlist/playlistitemdecoder.h"
#include "playlisttracks.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// The slots run in the order declared, all on the one playlist of the application object, so each
// test starts from the state the last one left. In particular, the user 1234 list saved in
// sameUserAgainReloads is what generatorPlaysThePlaylist loads.
class TestPlaylistApplication : public QObject
{
    Q_OBJECT

public:
    // Only a reference is kept, so the environment handed over by main must outlive this object.
    explicit TestPlaylistApplication(const ODTestEnvironment& environment)
        : m_environment(environment)
    {
    }

private slots:
    void initTestCase();
    void defaultPlaylistIsMadeButNotLoaded();
    void userChangesLoadTheUsersFile_data();
    void userChangesLoadTheUsersFile();
    void sameUserAgainReloads();
    void unsafeUserIdsKeepTheirListInTheFolder_data();
    void unsafeUserIdsKeepTheirListInTheFolder();
    void generatorPlaysThePlaylist();
    // Last: it destroys the core objects.
    void cleanUpDestroysThePlaylist();

private:
    // The list file for an id. For example, "1234" gives playlist_ondelo_user_1234.m3u in the data
    // folder, and the signed-out list uses "loggedout".
    QString fileFor(const QString& user) const
    {
        return QDir(m_environment.applicationDataDir()).filePath("playlist_ondelo_user_" + user + ".m3u");
    }
    void writeList(const QString& user, const QStringList& names) const;

    const ODTestEnvironment& m_environment;
    QTemporaryDir m_folder;
    PlaylistTracks m_tracks;
};

void TestPlaylistApplication::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_tracks.make(m_folder.path()));
    // Written before any user change. The signed-out file already holds a row, so the playlist can
    // be shown to be empty only because it was never read.
    writeList("loggedout", {"untagged.wav"});
    writeList("1234", {"zeta.MP3", "b-song.flac"});
    writeList("Eleve_7.b-C", {"c-song.flac", "a-song.Flac", "zeta.MP3"});
}

void TestPlaylistApplication::writeList(const QString& user, const QStringList& names) const
{
    QByteArray content = "#EXTM3U\n";
    for (const QString& name : names)
        content += "#EXTINF:0,x - y\n" + m_tracks.path(name).toUtf8() + "\n";
    QFile file(fileFor(user));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestPlaylistApplication::defaultPlaylistIsMadeButNotLoaded()
{
    Playlist* playlist = ODApplication::instance()->playlist();
    QVERIFY(playlist);
    QCOMPARE(playlist->getName(), QStringLiteral("Default playlist"));
    QCOMPARE(playlist->getFilename(), fileFor("loggedout"));
    // Zero rows, although the file it names holds one: the default playlist is made at start-up
    // but not loaded.
    QCOMPARE(playlist->rowCount(), 0);
    QCOMPARE(playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
}

void TestPlaylistApplication::userChangesLoadTheUsersFile_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("fileUser");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("sign-in") << "1234" << "1234" << QStringList{"zeta", "b-song"};
    QTest::newRow("another user") << "Eleve_7.b-C" << "Eleve_7.b-C" << QStringList{"c-song", "a-song", "zeta"};
    // An empty id and a null id both fall back to the signed-out list, whose only track has no
    // tags and is titled by its file name.
    QTest::newRow("sign-out to an empty id") << "" << "loggedout" << QStringList{"untagged.wav"};
    // No file was written for 5678: the list comes up empty and no loaded signal is sent.
    QTest::newRow("a user without a file") << "5678" << "5678" << QStringList();
    QTest::newRow("null id") << QString() << "loggedout" << QStringList{"untagged.wav"};
}

void TestPlaylistApplication::userChangesLoadTheUsersFile()
{
    QFETCH(QString, user);
    QFETCH(QString, fileUser);
    QFETCH(QStringList, titles);

    Playlist* playlist = ODApplication::instance()->playlist();
    // Playing first shows that a user change stops playback, as the state check at the end
    // expects.
    playlist->playIndex(0);
    // Made before the change, so that it counts only the loads this change causes.
    QSignalSpy loaded(playlist, &Playlist::loaded);

    // Direct: the list is in place when the call returns.
    ODApplication::instance()->setCurrentUserID(user);
    QCOMPARE(playlist->getFilename(), fileFor(fileUser));
    QCOMPARE(playlist->rowCount(), titles.size());
    // The tags follow, read off the window's thread.
    QVERIFY(PlaylistTracks::waitForTags(playlist));
    QCOMPARE(PlaylistTracks::column(playlist, Playlist::RoleTitle), titles);
    // One load when the user's file exists and none when it does not, as for 5678.
    QCOMPARE(loaded.size(), QFile::exists(fileFor(fileUser)) ? 1 : 0);
    QCOMPARE(playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
}

void TestPlaylistApplication::sameUserAgainReloads()
{
    Playlist* playlist = ODApplication::instance()->playlist();
    ODApplication::instance()->setCurrentUserID("1234");
    // Index -1 appends, giving 3 rows from the file's 2.
    playlist->addItem(m_tracks.path("c-song.flac"), -1);
    QCOMPARE(playlist->rowCount(), 3);

    // An unsaved addition does not survive signing in again.
    ODApplication::instance()->setCurrentUserID("1234");
    QCOMPARE(playlist->rowCount(), 2);

    // Saved at the top, so the file now holds c-song, zeta, b-song. This is the list the generator
    // test later loads for 1234.
    playlist->addItem(m_tracks.path("c-song.flac"), 0);
    QVERIFY(playlist->save());
    ODApplication::instance()->setCurrentUserID("1234");
    QCOMPARE(playlist->rowCount(), 3);
    QVERIFY(PlaylistTracks::waitForTags(playlist));
    QCOMPARE(playlist->getItem(0)->getTitle(), QStringLiteral("c-song"));
}

void TestPlaylistApplication::unsafeUserIdsKeepTheirListInTheFolder_data()
{
    QTest::addColumn<QString>("user");

    // Ids with path parts, a very long id and a non-ASCII id; each must still be given a hashed
    // file name in the data folder.
    QTest::newRow("../x") << "../x";
    QTest::newRow("../../../x: above the folder") << "../../../x";
    QTest::newRow("a/b") << "a/b";
    QTest::newRow("..") << "..";
    QTest::newRow("300 characters") << QString(300, QLatin1Char('u'));
    QTest::newRow("not ASCII") << QStringLiteral("\u00e9l\u00e8ve-7");
}

void TestPlaylistApplication::unsafeUserIdsKeepTheirListInTheFolder()
{
    QFETCH(QString, user);

    const QDir data(m_environment.applicationDataDir());
    QDir above = data;
    QVERIFY(above.cdUp());
    // A snapshot of the parent folder, compared after the save to show that nothing was written
    // above the data folder.
    const QStringList aboveBefore = above.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The signed-out file's bytes, to show later that this user's save did not touch it.
    const QByteArray signedOut = odReadFile(fileFor("loggedout"));
    // Where the id would have put the list, unchecked.
    const QString unchecked = QFileInfo(data, "playlist_ondelo_user_" + user + ".m3u").absoluteFilePath();

    Playlist* playlist = ODApplication::instance()->playlist();
    ODLogCapture log;
    ODApplication::instance()->setCurrentUserID(user);
    const QFileInfo file(playlist->getFilename());
    QCOMPARE(file.absolutePath(), data.absolutePath());
    // The id is replaced by a name beginning playlist_ondelo_user_sha256-; the file name is
    // printed on failure.
    QVERIFY2(file.fileName().startsWith("playlist_ondelo_user_sha256-") && file.fileName().endsWith(".m3u"),
             qPrintable(file.fileName()));
    QVERIFY(log.contains("the user id is not a service id"));
    // A new hashed name has no file yet, so the list starts empty.
    QCOMPARE(playlist->rowCount(), 0);

    // The user's list is written there and is theirs again at the next sign-in.
    playlist->addItem(m_tracks.path("zeta.MP3"), -1);
    playlist->addItem(m_tracks.path("a-song.Flac"), -1);
    QVERIFY(playlist->save());
    QVERIFY(file.exists());
    QVERIFY(!QFile::exists(unchecked));
    QCOMPARE(above.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), aboveBefore);

    // Not the signed-out list.
    ODApplication::instance()->setCurrentUserID("");
    QCOMPARE(playlist->getFilename(), fileFor("loggedout"));
    QCOMPARE(odReadFile(fileFor("loggedout")), signedOut);
    // The same id maps to the same hashed file again, with the two rows just saved.
    ODApplication::instance()->setCurrentUserID(user);
    QCOMPARE(playlist->getFilename(), file.absoluteFilePath());
    QVERIFY(PlaylistTracks::waitForTags(playlist));
    QCOMPARE(PlaylistTracks::column(playlist, Playlist::RoleTitle), (QStringList{"zeta", "a-song"}));

    // Each such user has a list of their own.
    ODApplication::instance()->setCurrentUserID(user + "2");
    QVERIFY(playlist->getFilename() != file.absoluteFilePath());
    QCOMPARE(playlist->rowCount(), 0);
}

void TestPlaylistApplication::generatorPlaysThePlaylist()
{
    Playlist* playlist = ODApplication::instance()->playlist();
    ODApplication::instance()->setCurrentUserID("1234");
    // gone.mp3 was never made, so it fails. Inserted at the top of the three saved rows, it is row
    // 0, and c-song becomes row 1.
    playlist->addItem(QDir(m_folder.path()).filePath("gone.mp3"), 0);
    QVERIFY(playlist->start());

    // The engine's answers come back: the missing file fails and is skipped,
    // the next row's decoder is made and held.
    QTRY_COMPARE(playlist->getCurrentIndex(), 1);
    QCOMPARE(playlist->failedRowCount(), 1);
    // Exactly one decoder is alive, the one made for row 1; the failed row left none.
    QTRY_COMPARE(PlaylistItemDecoder::liveCount(), 1);
    QCOMPARE(playlist->getState(), Playlist::PLAYLIST_STATE_PLAYING);
    // The engine pulls the playlist's input (its silence feed, with no device
    // open), and the position follows what it read.
    QTRY_VERIFY_WITH_TIMEOUT(playlist->getCurrentPosition() >= 1, 10000);
}

void TestPlaylistApplication::cleanUpDestroysThePlaylist()
{
    QPointer<Playlist> playlist = ODApplication::instance()->playlist();
    QVERIFY(playlist);
    PlaylistAudioGenerator* generator = ODApplication::instance()->playlistGenerator();
    QVERIFY(generator);
    // Guarded pointers, so that the checks after the clean-up accept a thread that was either
    // deleted or has finished.
    QPointer<QThread> generatorThread = generator->generatorThread();
    QPointer<QThread> builderThread = generator->builderThread();
    QVERIFY(generatorThread->isRunning());
    QVERIFY(builderThread->isRunning());

    ODApplication::instance()->cleanUp();
    QVERIFY(playlist.isNull());
    QVERIFY(!ODApplication::instance()->playlist());
    QVERIFY(!ODApplication::instance()->playlistGenerator());
    // Both playback threads ended before the playlist went, and the decoder
    // that was playing went with them.
    QVERIFY(generatorThread.isNull() || generatorThread->isFinished());
    QVERIFY(builderThread.isNull() || builderThread->isFinished());
    QCOMPARE(PlaylistItemDecoder::liveCount(), 0);

    // Nobody is left to hear of a user change.
    ODApplication::instance()->setCurrentUserID("1234");
}

int main(int argc, char** argv)
{
    return odExecWithApplication(
        argc, argv,
        [](const ODTestEnvironment& environment) { return std::make_unique<TestPlaylistApplication>(environment); },
        true);
}

#include "tst_playlistapplication.moc"
