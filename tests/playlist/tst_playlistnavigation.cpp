// Playback navigation seen from the engine's side: what the playlist asks
// the engine to do (play, stop, pause, seek) as the user navigates and as the
// engine reports items started, failed and finished.

#include "common/odtestenvironment.h"
#include "common/odmediatools.h"
#include "playlist/playlist.h"
#include "playlist/playlistshuffler.h"
#include "playlisttracks.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <random>

namespace {

// Writes down, in order, every request the playlist sends to the engine and
// every state and index change, as short words:
//   "play b-song.flac", "play+ zeta.MP3" (doNotReset), "stop", "pause",
//   "resume", "seek 2", "state playing", "index 3".
class EngineLog : public QObject
{
public:
    // Each handler is connected with the log as its context object, so destroying the log
    // disconnects all of them; the state and index handlers also hold the playlist pointer, and
    // cleanup resets the log first so they never outlive it.
    explicit EngineLog(Playlist* playlist)
    {
        // Only the file name is kept so expected lines do not depend on the temporary folder, and
        // the "+" marks doNotReset: a request for /tmp/x/zeta.MP3 with doNotReset true is written
        // as "play+ zeta.MP3".
        connect(playlist, &Playlist::playItem, this, [this](PlaylistItemSource item, bool doNotReset) {
            m_lines << QStringLiteral("play%1 %2")
                           .arg(doNotReset ? QStringLiteral("+") : QString(), QFileInfo(item.path).fileName());
        });
        connect(playlist, &Playlist::stopItem, this, [this] { m_lines << QStringLiteral("stop"); });
        connect(playlist, &Playlist::pauseItem, this, [this](bool paused) {
            m_lines << (paused ? QStringLiteral("pause") : QStringLiteral("resume"));
        });
        connect(playlist, &Playlist::seekItem, this,
                [this](int seconds) { m_lines << QStringLiteral("seek %1").arg(seconds); });
        connect(playlist, &Playlist::stateChanged, this, [this, playlist] {
            // getState() is used directly as the index into this table, so its four entries must
            // stay in the order of the state enum's values 0 to 3.
            static const char* const names[] = {"none", "stopped", "playing", "paused"};
            m_lines << QStringLiteral("state ") + QLatin1String(names[playlist->getState()]);
        });
        // The index is read from the playlist when the signal arrives, not taken from a signal
        // argument, so it shows the index as it stands at emission.
        connect(playlist, &Playlist::indexChanged, this,
                [this, playlist] { m_lines << QStringLiteral("index %1").arg(playlist->getCurrentIndex()); });
    }

    // What was written since the last call.
    QStringList take()
    {
        // Copying and then clearing makes each check see only what happened since the previous
        // take, which is how helpers such as fill and playAndStart throw away their own setup
        // lines.
        const QStringList lines = m_lines;
        m_lines.clear();
        return lines;
    }

private:
    QStringList m_lines;
};

} // namespace

// init gives every test function a new Playlist and EngineLog, so state, failed rows, repeat and
// shuffle never carry over between tests; the audio files are made once in initTestCase and shared
// by all of them.
class TestPlaylistNavigation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startOnAnEmptyList();
    void startStopAndResume();
    void nextAtTheEnd_data();
    void nextAtTheEnd();
    void previous_data();
    void previous();
    void seek_data();
    void seek();
    void playIndex();
    void progressInWholeSeconds();
    void startedItemIsReadAgainAndMarkedPlayed();
    void failedItemsAreMarkedAndSkipped();
    void everyRowFailingStopsTheLoop_data();
    void everyRowFailingStopsTheLoop();
    void repeatPropertyNeedsARowThatCanPlay();
    void editsForgetTheFailedRows_data();
    void editsForgetTheFailedRows();
    void singleTrackModeHoldsTheNextItemPaused();
    void deletingTheCurrentRow_data();
    void deletingTheCurrentRow();
    void endReportAfterStopIsIgnored();
    void shufflePlaysEveryRowOncePerPass();
    void shuffleCountsAFailedRowAsPlayed_data();
    void shuffleCountsAFailedRowAsPlayed();
    void toggles();

private:
    // The five tracks (b-song, zeta, c-song, a-song, untagged), plus rows
    // for files that do not exist when `missing` is given.
    void fill(int missing = 0);
    // Plays `row` and answers for the engine that it started.
    void playAndStart(int row);

    // Holds the generated audio files for the whole run; rows for "goneN.mp3" point into it at
    // names that are only created when a test writes them.
    QTemporaryDir m_folder;
    PlaylistTracks m_tracks;
    std::unique_ptr<Playlist> m_playlist;
    std::unique_ptr<EngineLog> m_log;
};

void TestPlaylistNavigation::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_tracks.make(m_folder.path()));
}

void TestPlaylistNavigation::init()
{
    // Made fresh for each test function, including each data row of a data-driven test.
    m_playlist = std::make_unique<Playlist>(QStringLiteral("Default playlist"));
    m_log = std::make_unique<EngineLog>(m_playlist.get());
}

void TestPlaylistNavigation::cleanup()
{
    // The log goes first so its handlers are disconnected before the playlist is destroyed and
    // none of them can call into a playlist being torn down.
    m_log.reset();
    m_playlist.reset();
}

void TestPlaylistNavigation::fill(int missing)
{
    // Rows 0 to 4 hold the five tracks; the missing files follow, so fill(1) gives six rows with
    // "gone0.mp3" in row 5, and fill(2) adds "gone1.mp3" in row 6.
    m_tracks.addAll(m_playlist.get());
    for (int i = 0; i < missing; ++i)
        m_playlist->addItem(QDir(m_folder.path()).filePath(QStringLiteral("gone%1.mp3").arg(i)), -1);
    // Tags are read off the calling thread; waiting here keeps later tag updates from landing in a
    // test's own checks, and the take that follows drops every line the filling produced.
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    m_log->take();
}

// playItemResult(true) stands for the engine reporting that the item started; the started item is
// read again, so the helper waits for those tags before clearing the log.
void TestPlaylistNavigation::playAndStart(int row)
{
    m_playlist->playIndex(row);
    m_playlist->playItemResult(true);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    m_log->take();
}

void TestPlaylistNavigation::startOnAnEmptyList()
{
    // On an empty list start reports failure, yet the state still moves to playing and the index
    // stays -1, as the next three checks show.
    QTest::ignoreMessage(QtDebugMsg, "Retrieved NULL object at index -1. Leaving.");
    QVERIFY(!m_playlist->start());
    QCOMPARE(m_log->take(), QStringList{"state playing"});
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_PLAYING);
    QCOMPARE(m_playlist->getCurrentIndex(), -1);
}

void TestPlaylistNavigation::startStopAndResume()
{
    fill();
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable("   => emit playItem() with itemCur : " + m_tracks.path("b-song.flac")));
    QVERIFY(m_playlist->start());
    // The order is fixed: the state change comes first, then the index, then the request to the
    // engine.
    QCOMPARE(m_log->take(), (QStringList{"state playing", "index 0", "play b-song.flac"}));

    // Pausing twice pauses once; the engine hears of a resume before the
    // interface sees the state change.
    m_playlist->pause();
    // A second pause while already paused writes nothing more.
    m_playlist->pause();
    QCOMPARE(m_log->take(), (QStringList{"state paused", "pause"}));
    m_playlist->pauseOrResume();
    // A resume sends the request to the engine before the state change, the reverse of a pause,
    // which changes the state first.
    QCOMPARE(m_log->take(), (QStringList{"resume", "state playing"}));
    m_playlist->pauseOrResume();
    QCOMPARE(m_log->take(), (QStringList{"state paused", "pause"}));

    // Start while paused resumes and plays the current row from its start.
    QVERIFY(m_playlist->start());
    // Start while paused does not keep the paused position: it resumes and then asks the engine to
    // play the current row again from its start.
    QCOMPARE(m_log->take(), (QStringList{"resume", "state playing", "play b-song.flac"}));

    m_playlist->stop();
    // Stop clears the index before asking the engine to stop, and only then changes the state.
    QCOMPARE(m_log->take(), (QStringList{"index -1", "stop", "state stopped"}));
    m_playlist->pauseOrResume();
    m_playlist->pause();
    // While stopped, pause and pauseOrResume send nothing and change no state.
    QCOMPARE(m_log->take(), QStringList());
    m_playlist->stop();
    // A second stop still clears the index and asks the engine to stop, but writes no state line
    // because the state is already stopped.
    QCOMPARE(m_log->take(), (QStringList{"index -1", "stop"}));
}

void TestPlaylistNavigation::nextAtTheEnd_data()
{
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QStringList>("expected");

    // With five rows the last is row 4; next first steps to index 5, past the end, and then either
    // clears the index and stops, or with repeat wraps to row 0 and plays it.
    QTest::newRow("without repeat: stop") << false << QStringList{"index 5", "index -1", "stop", "state stopped"};
    QTest::newRow("with repeat: row 0") << true << QStringList{"index 5", "index 0", "play b-song.flac"};
}

void TestPlaylistNavigation::nextAtTheEnd()
{
    QFETCH(bool, repeat);
    QFETCH(QStringList, expected);

    fill();
    m_playlist->toggleRepeat(repeat);
    playAndStart(3);
    // next(false, true) stands for the user's own next, while next(true, false) stands for the
    // engine reporting the end of an item, as later tests show.
    m_playlist->next(false, true);
    QCOMPARE(m_log->take(), (QStringList{"index 4", "play untagged.wav"}));
    m_playlist->next(false, true);
    QCOMPARE(m_log->take(), expected);
    QCOMPARE(m_playlist->getState(), repeat ? Playlist::PLAYLIST_STATE_PLAYING : Playlist::PLAYLIST_STATE_STOPPED);
}

void TestPlaylistNavigation::previous_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("positionMs");
    QTest::addColumn<QStringList>("expected");

    // The position decides what previous does: at 500 ms into row 3 it goes back to row 2, while
    // at 1000 ms it plays row 3 again from the start, writing no index line; at row 0 there is no
    // earlier row, so row 0 is played again.
    QTest::newRow("half a second into row 3: row 2")
        << 3 << 500 << QStringList{"index 2", "play c-song.flac"};
    QTest::newRow("one second into row 3: row 3 again")
        << 3 << 1000 << QStringList{"play a-song.Flac"};
    QTest::newRow("at row 0: row 0 again") << 0 << 0 << QStringList{"play b-song.flac"};
}

void TestPlaylistNavigation::previous()
{
    QFETCH(int, row);
    QFETCH(int, positionMs);
    QFETCH(QStringList, expected);

    fill();
    playAndStart(row);
    // The position is given in milliseconds, the unit the engine reports in.
    m_playlist->updatePlayProgress(positionMs);
    m_playlist->prev();
    QCOMPARE(m_log->take(), expected);
}

void TestPlaylistNavigation::seek_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QStringList>("expected");

    // b-song lasts 3 s; the row after it is zeta.
    QTest::newRow("inside the item") << 0 << 2 << QStringList{"seek 2"};
    QTest::newRow("at its duration: next item") << 0 << 3 << QStringList{"index 1", "play zeta.MP3"};
    QTest::newRow("past its duration: next item") << 0 << 60 << QStringList{"index 1", "play zeta.MP3"};
    QTest::newRow("before its start: from the start") << 0 << -4 << QStringList{"seek 0"};
    // Row 5 is the file from fill(1) that does not exist, whose duration is 0 s, so even a seek to
    // 0 moves on; it is the last row, so moving on runs past the end and stops.
    QTest::newRow("an item of 0 s: next item on any seek")
        << 5 << 0 << QStringList{"index 6", "index -1", "stop", "state stopped"};
}

void TestPlaylistNavigation::seek()
{
    QFETCH(int, row);
    QFETCH(int, seconds);
    QFETCH(QStringList, expected);

    fill(1);
    playAndStart(row);
    m_playlist->seek(seconds);
    QCOMPARE(m_log->take(), expected);

    // Without a current item there is nothing to seek in.
    m_playlist->stop();
    m_log->take();
    // After stop the current index is -1, so this seek sends nothing to the engine.
    m_playlist->seek(1);
    QCOMPARE(m_log->take(), QStringList());
}

void TestPlaylistNavigation::playIndex()
{
    fill();
    // Row 5 does not exist among five rows and is reported in a debug message; -1 is refused
    // without a message, and neither changes the state.
    QTest::ignoreMessage(QtDebugMsg, "   => Tried to play item at index '5' which does not exist");
    m_playlist->playIndex(5);
    m_playlist->playIndex(-1);
    QCOMPARE(m_log->take(), QStringList());
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);

    m_playlist->playIndex(2);
    QCOMPARE(m_log->take(), (QStringList{"index 2", "state playing", "play c-song.flac"}));
    m_playlist->pause();
    m_playlist->playIndex(4);
    // Playing a row while paused pauses nothing more: the index changes, then the playlist resumes
    // and plays the new row.
    QCOMPARE(m_log->take(), (QStringList{"state paused", "pause", "index 4", "resume", "state playing",
                                         "play untagged.wav"}));
}

void TestPlaylistNavigation::progressInWholeSeconds()
{
    fill();
    playAndStart(0);
    // positionChanged is counted from here, after playAndStart, so the counts below are only those
    // of this test's progress reports.
    QSignalSpy changed(m_playlist.get(), &Playlist::positionChanged);
    m_playlist->updatePlayProgress(999);
    // 999 ms is still second 0, the position it already had, so nothing is emitted.
    QCOMPARE(changed.size(), 0);
    m_playlist->updatePlayProgress(1999);
    QCOMPARE(m_playlist->getCurrentPosition(), 1);
    // 1500 ms is still second 1, so the signal count stays at 1; it rises only when the whole
    // second changes, as at 2000 ms.
    m_playlist->updatePlayProgress(1500);
    QCOMPARE(changed.size(), 1);
    m_playlist->updatePlayProgress(2000);
    // The position is also readable as the "currentPosition" property, with the same whole-second
    // value.
    QCOMPARE(m_playlist->property("currentPosition").toInt(), 2);
    QCOMPARE(changed.size(), 2);

    // Moving to another row starts the position again.
    m_playlist->next(false, true);
    // Moving to another row sets the position back to 0 and emits once more, giving a count of 3.
    QCOMPARE(m_playlist->getCurrentPosition(), 0);
    QCOMPARE(changed.size(), 3);
}

void TestPlaylistNavigation::startedItemIsReadAgainAndMarkedPlayed()
{
    fill();
    const QString changing = QDir(m_folder.path()).filePath("changing.flac");
    QVERIFY(odMakeAudioFile(changing, 1.5, {{"title", "first take"}}));
    // Inserted at row 1, so zeta and the rows after it shift down by one and the new file sits
    // between b-song and zeta.
    m_playlist->addItem(changing, 1);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    m_playlist->playIndex(1);
    QSignalSpy playing(m_playlist.get(), &Playlist::itemPlaying);
    QSignalSpy changed(m_playlist.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy totalChanged(m_playlist.get(), &Playlist::totalDurationChanged);

    // The file changed on disk since it was added.
    QVERIFY(odMakeAudioFile(changing, 6.5, {{"title", "second take"}, {"artist", "Gamma"}}));
    // The file on disk now differs from the tags read when it was added; reporting the start makes
    // the playlist read it again.
    m_playlist->playItemResult(true);
    // Read again off the window's thread: the row changes when the tags come.
    QCOMPARE(playing.size(), 1);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    QTRY_COMPARE(m_playlist->getItem(1)->getTitle(), QStringLiteral("second take"));
    QCOMPARE(m_playlist->data(m_playlist->index(1), Playlist::RoleArtist).toString(), QStringLiteral("Gamma"));
    // The sum holds the five tracks' durations plus 6 for the rewritten file, so its 6.5 s counts
    // as 6 whole seconds.
    QCOMPARE(m_playlist->getTotalDuration(), 3 + 1 + 5 + 2 + 4 + 6);
    QCOMPARE(totalChanged.size(), 1);
    // The re-read gives a single dataChanged whose top-left and bottom-right rows are both 1, and
    // a single change of the total duration.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.first().at(1).toModelIndex().row(), 1);
    QCOMPARE(playing.size(), 1);
    QCOMPARE(playing.first().first().toInt(), 1);
}

void TestPlaylistNavigation::failedItemsAreMarkedAndSkipped()
{
    fill(1);
    const QString gone = QDir(m_folder.path()).filePath("gone0.mp3");
    m_playlist->playIndex(5);
    m_log->take();
    QSignalSpy changed(m_playlist.get(), &QAbstractItemModel::dataChanged);

    QTest::ignoreMessage(QtDebugMsg, "Item not supported, moving to the next one");
    // The engine fails row 5, which is marked failed, and the playlist moves on; row 5 is the last
    // row, so moving on reaches index 6 and stops.
    m_playlist->playItemResult(false);
    QCOMPARE(m_log->take(), (QStringList{"index 6", "index -1", "stop", "state stopped"}));
    QCOMPARE(m_playlist->failedRowCount(), 1);
    QCOMPARE(changed.size(), 1);
    const QModelIndex row = m_playlist->index(5);
    // A failed row shows its full path as the artist, its file name as the title and false for
    // RoleValid, all in one dataChanged.
    QCOMPARE(m_playlist->data(row, Playlist::RoleArtist).toString(), gone);
    QCOMPARE(m_playlist->data(row, Playlist::RoleValid).toBool(), false);
    QCOMPARE(m_playlist->data(row, Playlist::RoleTitle).toString(), QStringLiteral("gone0.mp3"));

    // The file turns up; a later start of the row reads it and clears the mark.
    QVERIFY(odMakeAudioFile(gone, 1.2, {{"title", "found again"}}, "mp3"));
    // Starting the row again after the file exists clears the failed mark and RoleValid at once,
    // while the title arrives later from the tag read, hence the QTRY.
    m_playlist->playIndex(5);
    m_playlist->playItemResult(true);
    QCOMPARE(m_playlist->failedRowCount(), 0);
    QCOMPARE(m_playlist->data(row, Playlist::RoleValid).toBool(), true);
    QTRY_COMPARE(m_playlist->data(row, Playlist::RoleTitle).toString(), QStringLiteral("found again"));
    // The path shown as the artist while the row was failed is gone once the real tags are read,
    // and the new file sets no artist.
    QCOMPARE(m_playlist->data(row, Playlist::RoleArtist).toString(), QString());
    QCOMPARE(m_playlist->data(row, Playlist::RoleTitle).toString(), QStringLiteral("found again"));
}

void TestPlaylistNavigation::everyRowFailingStopsTheLoop_data()
{
    QTest::addColumn<bool>("shuffle");

    QTest::newRow("in order") << false;
    QTest::newRow("shuffled") << true;
}

void TestPlaylistNavigation::everyRowFailingStopsTheLoop()
{
    QFETCH(bool, shuffle);

    // Only three missing files, with no tracks: every row the playlist can reach will fail.
    for (int i = 0; i < 3; ++i)
        m_playlist->addItem(QDir(m_folder.path()).filePath(QStringLiteral("gone%1.mp3").arg(i)), -1);
    m_playlist->toggleRepeat(true);
    m_playlist->toggleShuffle(shuffle);
    // Lets queued work that toggling repeat and shuffle set off run before playback starts.
    QCoreApplication::processEvents();
    QVERIFY(m_playlist->start());

    // The engine fails every item it is given; with repeat on the playlist
    // must still come to a stop once each row has failed.
    int attempts = 0;
    // The cap of 100 attempts ends the loop if the playlist never stops, so a failure shows up as
    // a wrong state rather than a hung test.
    while (m_playlist->getState() == Playlist::PLAYLIST_STATE_PLAYING && attempts < 100) {
        ++attempts;
        m_playlist->playItemResult(false);
        QCoreApplication::processEvents();
    }
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
    QCOMPARE(m_playlist->getCurrentIndex(), -1);
    QCOMPARE(m_playlist->failedRowCount(), 3);
    if (!shuffle)
        QCOMPARE(attempts, 3);
    // Once every row has failed, repeat is reported as off even though it was turned on.
    QVERIFY(!m_playlist->shouldRepeat());
}

void TestPlaylistNavigation::repeatPropertyNeedsARowThatCanPlay()
{
    QSignalSpy repeatChanged(m_playlist.get(), &Playlist::repeatChanged);
    QSignalSpy toShuffler(m_playlist.get(), &Playlist::playlistRepeat);
    m_playlist->toggleRepeat(true);
    m_playlist->toggleRepeat(true);
    QCOMPARE(repeatChanged.size(), 1);
    // A second toggle to the same value emits repeatChanged only once, but each call is still
    // passed on through playlistRepeat, so that count is 2.
    QCOMPARE(toShuffler.size(), 2);
    // The "repeat" property stays false on an empty list even though repeat was asked for; it
    // turns true once a row exists and false again when the only row has failed.
    QCOMPARE(m_playlist->property("repeat").toBool(), false);

    m_playlist->addItem(QDir(m_folder.path()).filePath("gone.mp3"), -1);
    QCOMPARE(m_playlist->property("repeat").toBool(), true);
    m_playlist->playIndex(0);
    m_playlist->playItemResult(false);
    QCOMPARE(m_playlist->property("repeat").toBool(), false);
}

void TestPlaylistNavigation::editsForgetTheFailedRows_data()
{
    QTest::addColumn<QString>("edit");

    QTest::newRow("add") << "add";
    QTest::newRow("delete") << "delete";
    QTest::newRow("move") << "move";
    QTest::newRow("move to the same row") << "move same";
    QTest::newRow("clear") << "clear";
}

void TestPlaylistNavigation::editsForgetTheFailedRows()
{
    QFETCH(QString, edit);

    // fill(2) puts missing files in rows 5 and 6: playing row 5 fails and moves to row 6, which
    // the second result fails, giving two failed rows.
    fill(2);
    m_playlist->playIndex(5);
    m_playlist->playItemResult(false);
    m_playlist->playItemResult(false);
    QCOMPARE(m_playlist->failedRowCount(), 2);

    if (edit == "add")
        m_playlist->addItem(m_tracks.path("zeta.MP3"), 0);
    else if (edit == "delete")
        m_playlist->deleteItem(0);
    else if (edit == "move")
        m_playlist->moveItem(0, 1);
    else if (edit == "move same")
        m_playlist->moveItem(1, 1);
    else
        m_playlist->clear();
    // Every kind of edit clears the failed rows, a move of a row onto itself and the addition of a
    // file that plays included.
    QCOMPARE(m_playlist->failedRowCount(), 0);
}

void TestPlaylistNavigation::singleTrackModeHoldsTheNextItemPaused()
{
    fill();
    m_playlist->setSingleTrackMode(true);
    playAndStart(0);

    // The engine's end of b-song: zeta is loaded without emptying the
    // engine's buffer and held paused.
    m_playlist->next(true, false);
    // The engine's end of b-song in single-track mode loads zeta with doNotReset set and then
    // pauses it, so the playlist ends in the paused state.
    QCOMPARE(m_log->take(), (QStringList{"index 1", "play+ zeta.MP3", "state paused", "pause"}));
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_PAUSED);

    // The user's next plays at once.
    m_playlist->next(false, true);
    // The user's next does not hold: it changes the index, resumes and plays c-song at once.
    QCOMPARE(m_log->take(), (QStringList{"index 2", "resume", "state playing", "play c-song.flac"}));

    m_playlist->setSingleTrackMode(false);
    m_playlist->next(true, false);
    // With single-track mode off, the engine's end moves straight on to a-song with doNotReset set
    // and no pause.
    QCOMPARE(m_log->take(), (QStringList{"index 3", "play+ a-song.Flac"}));
}

void TestPlaylistNavigation::deletingTheCurrentRow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("playing: the next row takes its place")
        << 5 << 2 << "" << QStringList{"index 1", "index 2", "play a-song.Flac"};
    QTest::newRow("paused: resumes with the next row")
        << 5 << 2 << "pause" << QStringList{"index 1", "index 2", "resume", "state playing", "play a-song.Flac"};
    QTest::newRow("paused in single-track mode: the next row held paused")
        << 5 << 2 << "single"
        << QStringList{"index 1", "index 2", "resume", "state playing", "play a-song.Flac", "state paused", "pause"};
    // Deleting the last row leaves no row to step to: the index goes 3, then 4, which is past the
    // end of the four rows left, and then -1 with a stop.
    QTest::newRow("the last row: stop") << 5 << 4 << "" << QStringList{"index 3", "index 4", "index -1", "stop",
                                                                        "state stopped"};
    // With one row the index goes -1, 0, which no longer exists, and -1 again before the stop.
    QTest::newRow("the only row: stop") << 1 << 0 << "" << QStringList{"index -1", "index 0", "index -1", "stop",
                                                                        "state stopped"};
}

void TestPlaylistNavigation::deletingTheCurrentRow()
{
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(QString, before);
    QFETCH(QStringList, expected);

    fill();
    // Rows are removed from the end until `rows` remain, so the rows kept are the first ones in
    // fill's order.
    while (m_playlist->rowCount() > rows)
        m_playlist->deleteItem(m_playlist->rowCount() - 1);
    playAndStart(current);
    if (before == "pause" || before == "single") {
        m_playlist->pause();
        // Single-track mode is turned on only after the pause, and the pause's own lines are
        // dropped, so `expected` holds only what the deletion sends.
        m_playlist->setSingleTrackMode(before == "single");
        m_log->take();
    }

    // deleteItem returns true when the row was removed.
    QVERIFY(m_playlist->deleteItem(current));
    QCOMPARE(m_log->take(), expected);
}

void TestPlaylistNavigation::endReportAfterStopIsIgnored()
{
    fill();
    playAndStart(1);
    m_playlist->stop();
    m_log->take();

    // The engine's report of the end of zeta was already queued when the
    // user stopped.
    m_playlist->next(true, false);
    QCOMPARE(m_log->take(), QStringList());
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
    QCOMPARE(m_playlist->getCurrentIndex(), -1);

    // The user's own next still starts from the top.
    m_playlist->next(false, true);
    QCOMPARE(m_log->take(), (QStringList{"index 0", "state playing", "play b-song.flac"}));
}

void TestPlaylistNavigation::shufflePlaysEveryRowOncePerPass()
{
    fill();
    m_playlist->toggleShuffle(true);
    // The shuffler takes up the rows through the event loop, so the test waits until it is
    // initialised before the first next.
    QTRY_VERIFY(m_playlist->shuffler()->isInitialised());

    for (int pass = 0; pass < 3; ++pass) {
        QSet<int> played;
        for (int step = 0; step < 5; ++step) {
            // Each pass is five user nexts over five rows; the QSet catches a row drawn twice
            // within a pass.
            m_playlist->next(false, true);
            QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_PLAYING);
            QVERIFY2(!played.contains(m_playlist->getCurrentIndex()), "a row came back within one pass");
            played.insert(m_playlist->getCurrentIndex());
            m_playlist->playItemResult(true);
            // The shuffler hears of the play through the event loop.
            QCoreApplication::processEvents();
        }
        QCOMPARE(played.size(), 5);
        m_playlist->next(false, true);
        // A sixth next after every row has played ends the pass with a stop, since repeat is off.
        QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
        // The stop also refills the table: each of the five rows is back at a full weight of 5, a
        // total of 25, ready for the next pass.
        QCOMPARE(m_playlist->shuffler()->total(), 25u);
    }
}

void TestPlaylistNavigation::shuffleCountsAFailedRowAsPlayed_data()
{
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("clearedFirst");

    QTest::newRow("no repeat: the pass ends") << false << false;
    QTest::newRow("no repeat, after the list was cleared") << false << true;
    QTest::newRow("repeat: the rows that play go on") << true << false;
}

void TestPlaylistNavigation::shuffleCountsAFailedRowAsPlayed()
{
    QFETCH(bool, repeat);
    QFETCH(bool, clearedFirst);

    // Five tracks and, in row 5, a file that is not there.
    fill(1);
    const int missing = 5;
    const int rows = m_playlist->rowCount();
    // The row count is taken before any clear; fill(1) gives six rows again afterwards, so it
    // still holds.
    m_playlist->toggleRepeat(repeat);
    m_playlist->toggleShuffle(true);
    QCoreApplication::processEvents();
    if (clearedFirst) {
        // Shuffle stays on through a clear; the list is filled again.
        m_playlist->clear();
        fill(1);
        QCoreApplication::processEvents();
    }
    // A fixed seed makes the sequence of draws, and so the order of rows, the same on every run.
    std::mt19937 random(7);
    m_playlist->shuffler()->setRandomSource(
        [&random] { return std::uniform_int_distribution<quint32>(0, PlaylistShuffler::kRandomMax)(random); });

    // The engine fails the missing file at once and plays every other row to
    // its end; `attempts` lists the rows it was given.
    QVERIFY(m_playlist->start());
    QList<int> attempts;
    // With six rows the cap is 120 attempts with repeat and 60 without; with repeat the list never
    // stops, so the cap is what ends the loop.
    const int limit = repeat ? 20 * rows : 10 * rows;
    while (m_playlist->getState() == Playlist::PLAYLIST_STATE_PLAYING && attempts.size() < limit) {
        const int row = m_playlist->getCurrentIndex();
        attempts << row;
        // The missing row is failed and the playlist moves on by itself, so only a row that
        // started gets an end report through next(true, false).
        m_playlist->playItemResult(row != missing);
        QCoreApplication::processEvents();
        if (row != missing)
            m_playlist->next(true, false);
    }

    for (int row = 0; row < rows; ++row) {
        if (row != missing)
            QVERIFY2(attempts.contains(row), qPrintable(QStringLiteral("row %1 never played").arg(row)));
    }
    if (!repeat) {
        // One pass: every row once, the missing one included, then a stop.
        QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
        QCOMPARE(attempts.size(), rows);
        // Without repeat, a single pass tries each of the six rows exactly once, the missing one
        // included, and then stops.
        QCOMPARE(QSet<int>(attempts.begin(), attempts.end()).size(), rows);
        return;
    }

    // With repeat the list plays on; the missing file is tried again, but
    // never twice within one round of the list.
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_PLAYING);
    // With repeat the loop ran to its cap, the playlist still playing.
    QCOMPARE(attempts.size(), limit);
    QList<int> tries;
    for (int i = 0; i < attempts.size(); ++i) {
        if (attempts.at(i) == missing)
            tries << i;
    }
    // The missing row must come back at least twice in 120 attempts.
    QVERIFY2(tries.size() >= 2, qPrintable(QStringLiteral("%1 tries").arg(tries.size())));
    // Two tries of the missing row must be at least six attempts apart, one full round of the
    // rows.
    for (int i = 1; i < tries.size(); ++i)
        QVERIFY2(tries.at(i) - tries.at(i - 1) >= rows,
                 qPrintable(QStringLiteral("tried at steps %1 and %2").arg(tries.at(i - 1)).arg(tries.at(i))));
}

void TestPlaylistNavigation::toggles()
{
    QSignalSpy shuffleChanged(m_playlist.get(), &Playlist::shuffleChanged);
    // shufflePlaylist is counted from before fill, so its count includes every emission from here
    // on.
    QSignalSpy shuffled(m_playlist.get(), &Playlist::shufflePlaylist);
    fill();

    m_playlist->toggleShuffle(true);
    m_playlist->toggleShuffle(true);
    QCOMPARE(shuffleChanged.size(), 1);
    // Both calls to toggleShuffle(true) emit shufflePlaylist, each carrying all five items, while
    // shuffleChanged changes only once.
    QCOMPARE(shuffled.size(), 2);
    QCOMPARE(shuffled.last().first().value<QList<PlaylistItem*>>().size(), 5);
    QVERIFY(m_playlist->property("shuffle").toBool());

    m_playlist->toggleShuffle(false);
    QCOMPARE(shuffleChanged.size(), 2);
    // Turning shuffle off emits shuffleChanged but sends no new list to shuffle.
    QCOMPARE(shuffled.size(), 2);
    QVERIFY(!m_playlist->shouldShuffle());

    // In order again: next is the following row.
    playAndStart(1);
    m_playlist->next(false, true);
    QCOMPARE(m_playlist->getCurrentIndex(), 2);
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestPlaylistNavigation)

#include "tst_playlistnavigation.moc"
