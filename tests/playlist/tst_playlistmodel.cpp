// The playlist as a list model: roles, the item URL, adding, deleting,
// moving, clearing and sorting rows, watched by Qt's model tester.

#include "common/odtestenvironment.h"
#include "common/odmediatools.h"
#include "playlist/playlist.h"
#include "playlist/playlistshuffler.h"
#include "playlisttracks.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// initTestCase makes the five tracks once in m_folder; init and cleanup give each test a new
// playlist watched by a new QAbstractItemModelTester.
class TestPlaylistModel : public QObject
{
    Q_OBJECT

private slots:
    // Writes the five tracks once for all tests; a failure here stops the run before any playlist
    // is built.
    void initTestCase();
    void init();
    void cleanup();

    void rolesAndData();
    void modelTesterFollowsEveryEdit();
    void pathsSurviveTheItemUrl_data();
    void pathsSurviveTheItemUrl();
    void addingKeepsTheCurrentItem_data();
    void addingKeepsTheCurrentItem();
    void deletingOutsideTheCurrentRow_data();
    void deletingOutsideTheCurrentRow();
    void movingRows_data();
    void movingRows();
    void totalDurationFollowsTheRows();
    void itemInfo();
    void sortByRole_data();
    void sortByRole();
    void clearStopsEmptiesAndResetsTheShuffler();

private:
    // The five tracks, in the order of PlaylistTracks::names().
    void fill();
    // The title column in row order; most tests check an ordering by comparing this list.
    QStringList titles() const;

    QTemporaryDir m_folder;
    // Makes the track files and adds them; its names() order is the row order that fill gives.
    PlaylistTracks m_tracks;
    std::unique_ptr<Playlist> m_playlist;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestPlaylistModel::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_tracks.make(m_folder.path()));
}

void TestPlaylistModel::init()
{
    m_playlist = std::make_unique<Playlist>(QStringLiteral("Default playlist"));
    // Every test runs under the tester: each insertion, removal and reset is
    // checked against what the model reports before and after.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_playlist.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestPlaylistModel::cleanup()
{
    // The tester goes first, while the model it watches still exists.
    m_tester.reset();
    m_playlist.reset();
}

void TestPlaylistModel::fill()
{
    // Adds the five tracks in names() order: b-song, zeta, c-song, a-song and untagged.wav, which
    // last 3, 1, 5, 2 and 4 s.
    m_tracks.addAll(m_playlist.get());
    QCOMPARE(m_playlist->rowCount(), 5);
}

QStringList TestPlaylistModel::titles() const
{
    return PlaylistTracks::column(m_playlist.get(), Playlist::RoleTitle);
}

void TestPlaylistModel::rolesAndData()
{
    // The role numbers and the names that roleNames gives to QML for them.
    const QHash<int, QByteArray> expectedRoles{
        {257, "path"},    {258, "valid"}, {259, "title"}, {260, "artist"}, {261, "comment"},
        {262, "album"},   {263, "genre"}, {264, "year"},  {265, "track"},  {266, "duration"},
    };
    QCOMPARE(m_playlist->roleNames(), expectedRoles);

    fill();
    QCOMPARE(m_playlist->rowCount(), 5);
    // Row 1 is zeta in the order fill adds the tracks.
    const QModelIndex zeta = m_playlist->index(1);
    QCOMPARE(m_playlist->data(zeta, Playlist::RolePath), QVariant(m_tracks.path("zeta.MP3")));
    QCOMPARE(m_playlist->data(zeta, Playlist::RoleValid), QVariant(true));
    QCOMPARE(m_playlist->data(zeta, Playlist::RoleTitle), QVariant(QStringLiteral("zeta")));
    QCOMPARE(m_playlist->data(zeta, Playlist::RoleArtist), QVariant(QStringLiteral("Alpha")));
    QCOMPARE(m_playlist->data(zeta, Playlist::RoleAlbum), QVariant(QStringLiteral("Two")));
    QCOMPARE(m_playlist->data(zeta, Playlist::RoleComment), QVariant(QString()));
    QCOMPARE(m_playlist->data(zeta, Playlist::RoleGenre), QVariant(QString()));
    // zeta has no year, so the year role gives 0 and not an invalid value.
    QCOMPARE(m_playlist->data(zeta, Playlist::RoleYear), QVariant(0));
    QCOMPARE(m_playlist->data(zeta, Playlist::RoleTrack), QVariant(1));
    QCOMPARE(m_playlist->data(zeta, Playlist::RoleDuration), QVariant(1));

    const QModelIndex untagged = m_playlist->index(4);
    QCOMPARE(m_playlist->data(untagged, Playlist::RoleTitle), QVariant(QStringLiteral("untagged.wav")));
    QCOMPARE(m_playlist->data(untagged, Playlist::RoleArtist), QVariant(QString()));
    QCOMPARE(m_playlist->data(untagged, Playlist::RoleDuration), QVariant(4));

    // A row past the end and an invalid index both give an invalid QVariant without any message.
    QVERIFY(!m_playlist->data(m_playlist->index(5), Playlist::RoleTitle).isValid());
    QVERIFY(!m_playlist->data(QModelIndex(), Playlist::RoleTitle).isValid());
    // Qt::DisplayRole is role 0, which the playlist does not serve: data logs this debug line and
    // returns an invalid QVariant, and ignoreMessage fails the test if the line is not printed.
    QTest::ignoreMessage(QtDebugMsg, "Role '0' is not supported yet. Should not happen");
    QVERIFY(!m_playlist->data(zeta, Qt::DisplayRole).isValid());
}

void TestPlaylistModel::modelTesterFollowsEveryEdit()
{
    QSignalSpy inserted(m_playlist.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(m_playlist.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(m_playlist.get(), &QAbstractItemModel::modelReset);
    QSignalSpy added(m_playlist.get(), &Playlist::itemAdded);
    QSignalSpy deleted(m_playlist.get(), &Playlist::itemDeleted);
    QSignalSpy moved(m_playlist.get(), &Playlist::itemMoved);

    const QStringList names = PlaylistTracks::names();
    // Insert positions traced: b at -1 gives [b]; zeta at 0 gives [zeta, b]; c at 1 gives [zeta,
    // c, b]; a at 99 is appended as row 3; untagged at 3 gives [zeta, c, b, untagged, a].
    QVERIFY(m_playlist->addItem(m_tracks.path(names[0]), -1));
    QVERIFY(m_playlist->addItem(m_tracks.path(names[1]), 0));
    QVERIFY(m_playlist->addItem(m_tracks.path(names[2]), 1));
    QVERIFY(m_playlist->addItem(m_tracks.path(names[3]), 99));
    QVERIFY(m_playlist->addItem(m_tracks.path(names[4]), 3));
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    QCOMPARE(titles(), (QStringList{"zeta", "c-song", "b-song", "untagged.wav", "a-song"}));
    QCOMPARE(inserted.size(), 5);
    QCOMPARE(inserted.at(2).at(1).toInt(), 1);
    QCOMPARE(inserted.at(3).at(1).toInt(), 3);
    // The itemAdded arguments are the row the item went to and, in every case shown, the row count
    // after the insert.
    QCOMPARE(added.last(), (QVariantList{3, 5u}));

    // [zeta, c, b, untagged, a] loses row 0, then row 3 (a-song); the second delete at 3 fails
    // because only rows 0 to 2 are left, and -1 is never a row.
    QVERIFY(m_playlist->deleteItem(0));
    QVERIFY(m_playlist->deleteItem(3));
    QVERIFY(!m_playlist->deleteItem(3));
    QVERIFY(!m_playlist->deleteItem(-1));
    QCOMPARE(titles(), (QStringList{"c-song", "b-song", "untagged.wav"}));
    QCOMPARE(removed.size(), 2);
    QCOMPARE(deleted.last(), (QVariantList{3, 3u}));

    // [c, b, untagged] becomes [b, untagged, c], then [b, c, untagged].
    QVERIFY(m_playlist->moveItem(0, 2));
    QVERIFY(m_playlist->moveItem(2, 1));
    QCOMPARE(titles(), (QStringList{"b-song", "c-song", "untagged.wav"}));
    QCOMPARE(moved.size(), 2);

    // Longest first: c-song 5 s, untagged.wav 4 s, b-song 3 s.
    m_playlist->sortByRole(Playlist::RoleDuration, false);
    QCOMPARE(titles(), (QStringList{"c-song", "untagged.wav", "b-song"}));
    m_playlist->reset();
    // reset keeps the rows in their sorted order.
    QCOMPARE(titles(), (QStringList{"c-song", "untagged.wav", "b-song"}));

    m_playlist->clear();
    QCOMPARE(m_playlist->rowCount(), 0);
    QVERIFY(m_playlist->addItem(m_tracks.path(names[4]), 0));
    QCOMPARE(titles(), QStringList{"untagged.wav"});
    // Counted over every call since the spies were set up, from the sort to the add after the
    // clear.
    QCOMPARE(resets.size(), 5);
}

void TestPlaylistModel::pathsSurviveTheItemUrl_data()
{
    QTest::addColumn<QString>("fileName");

    QTest::newRow("hash") << "side #2.flac";
    QTest::newRow("question mark") << "why?.flac";
    QTest::newRow("percent and two hex digits") << "100%41 pure.flac";
    QTest::newRow("encoded slash look-alike") << "a%2Fb.flac";
    QTest::newRow("plus, ampersand, equals") << "a+b&c=d.flac";
    QTest::newRow("colon") << "live: at home.flac";
    QTest::newRow("backslash") << "back\\slash.flac";
    QTest::newRow("non-ASCII") << QStringLiteral("Bj\u00f6rk \u2013 \u65e5\u672c \u2615.flac");
    QTest::newRow("leading blanks") << "  two blanks.flac";
}

// Each name holds characters with a meaning in URLs or outside ASCII, and the path must come back
// intact through the URL that addItem builds.
void TestPlaylistModel::pathsSurviveTheItemUrl()
{
    QFETCH(QString, fileName);

    // The tag read through the item's path proves that TagLib was given
    // the right file, not only that the path string came back.
    const QString path = QDir(m_folder.path()).filePath(fileName);
    QVERIFY(odMakeAudioFile(path, 1.2, {{"title", "found " + fileName}}, QStringLiteral("flac")));

    QVERIFY(m_playlist->addItem(path, -1));
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    const QModelIndex row = m_playlist->index(0);
    // The path role must give back the exact path string passed to addItem.
    QCOMPARE(m_playlist->data(row, Playlist::RolePath).toString(), path);
    QCOMPARE(m_playlist->data(row, Playlist::RoleTitle).toString(), "found " + fileName);
    QCOMPARE(m_playlist->getItem(0)->source().path, path);
    // The basename keeps the leading blanks and the special characters of the name.
    QCOMPARE(m_playlist->getItemInfo(0).toMap().value("basename").toString(), fileName);
}

// Rows [b-song, zeta, c-song] with c-song current at row 2: an insert at or before row 2 pushes it
// to row 3, while an insert after it, past the end or at any negative index appends at row 3 and
// leaves it at 2.
void TestPlaylistModel::addingKeepsTheCurrentItem_data()
{
    QTest::addColumn<int>("insertAt");
    QTest::addColumn<int>("expectedRow");
    QTest::addColumn<int>("expectedCurrent");

    // Three rows, row 2 current.
    QTest::newRow("at the top") << 0 << 0 << 3;
    QTest::newRow("at the current row") << 2 << 2 << 3;
    QTest::newRow("after the current row") << 3 << 3 << 2;
    QTest::newRow("beyond the end") << 5 << 3 << 2;
    QTest::newRow("-1 appends") << -1 << 3 << 2;
    QTest::newRow("other negative appends") << -7 << 3 << 2;
}

void TestPlaylistModel::addingKeepsTheCurrentItem()
{
    QFETCH(int, insertAt);
    QFETCH(int, expectedRow);
    QFETCH(int, expectedCurrent);

    const QStringList names = PlaylistTracks::names();
    for (int i = 0; i < 3; ++i)
        m_playlist->addItem(m_tracks.path(names[i]), -1);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    m_playlist->setCurrentIndex(2);

    QSignalSpy indexChanged(m_playlist.get(), &Playlist::indexChanged);
    QSignalSpy added(m_playlist.get(), &Playlist::itemAdded);
    // addItem logs the index as it was given, -7 included, before placing the row.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("***Playlist::addItem(%1, index %2)")
                                                    .arg(m_tracks.path(names[4]))
                                                    .arg(insertAt)));
    QVERIFY(m_playlist->addItem(m_tracks.path(names[4]), insertAt));
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));

    QCOMPARE(m_playlist->data(m_playlist->index(expectedRow), Playlist::RoleTitle).toString(),
             QStringLiteral("untagged.wav"));
    QCOMPARE(m_playlist->getCurrentIndex(), expectedCurrent);
    QCOMPARE(m_playlist->getItem(m_playlist->getCurrentIndex())->getTitle(), QStringLiteral("c-song"));
    // indexChanged fires only when the current row moves.
    QCOMPARE(indexChanged.size(), expectedCurrent == 2 ? 0 : 1);
    QCOMPARE(added.size(), 1);
    // The signal reports the row actually used, for example 3 for an index of -7, and a row count
    // of 4.
    QCOMPARE(added.first(), (QVariantList{expectedRow, 4u}));
}

// Five rows; a delete before the current row moves the current index down by one, a delete after
// it leaves the index as it is, and a row that does not exist returns false and changes nothing.
void TestPlaylistModel::deletingOutsideTheCurrentRow_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("deleteAt");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("expectedCurrent");

    QTest::newRow("before the current row") << 3 << 1 << true << 2;
    QTest::newRow("after the current row") << 1 << 3 << true << 1;
    QTest::newRow("nothing current") << -1 << 0 << true << -1;
    QTest::newRow("not a row") << 2 << 5 << false << 2;
    QTest::newRow("negative") << 2 << -1 << false << 2;
}

void TestPlaylistModel::deletingOutsideTheCurrentRow()
{
    QFETCH(int, current);
    QFETCH(int, deleteAt);
    QFETCH(bool, result);
    QFETCH(int, expectedCurrent);

    fill();
    m_playlist->setCurrentIndex(current);
    // The title is taken beforehand, to check that the same track is still current after the
    // delete.
    const QString currentTitle = current >= 0 ? m_playlist->getItem(current)->getTitle() : QString();
    QSignalSpy engine(m_playlist.get(), &Playlist::playItem);
    QSignalSpy stopped(m_playlist.get(), &Playlist::stopItem);

    QCOMPARE(m_playlist->deleteItem(deleteAt), result);
    QCOMPARE(m_playlist->rowCount(), result ? 4 : 5);
    QCOMPARE(m_playlist->getCurrentIndex(), expectedCurrent);
    if (current >= 0)
        QCOMPARE(m_playlist->getItem(expectedCurrent)->getTitle(), currentTitle);
    // Deleting a row that is not current neither plays nor stops anything.
    QCOMPARE(engine.size(), 0);
    QCOMPARE(stopped.size(), 0);
}

// order lists, for each new row, which old row now stands there; for example moving row 1 to 3
// gives {0, 2, 3, 1, 4}, so the current row 2 becomes row 1.
void TestPlaylistModel::movingRows_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<int>("expectedCurrent");

    // A target past the end moves the row to the last place.
    QTest::newRow("first row past the end") << 0 << 99 << 0 << true << QList<int>{1, 2, 3, 4, 0} << 4;
    QTest::newRow("last row to the top") << 4 << 0 << 2 << true << QList<int>{4, 0, 1, 2, 3} << 3;
    QTest::newRow("down over the current row") << 1 << 3 << 2 << true << QList<int>{0, 2, 3, 1, 4} << 1;
    QTest::newRow("the current row down") << 1 << 3 << 1 << true << QList<int>{0, 2, 3, 1, 4} << 3;
    QTest::newRow("up over the current row") << 3 << 1 << 2 << true << QList<int>{0, 3, 1, 2, 4} << 3;
    QTest::newRow("onto the current row's place") << 3 << 2 << 2 << true << QList<int>{0, 1, 3, 2, 4} << 3;
    QTest::newRow("beside, not over") << 3 << 4 << 1 << true << QList<int>{0, 1, 2, 4, 3} << 1;
    QTest::newRow("nothing current") << 0 << 4 << -1 << true << QList<int>{1, 2, 3, 4, 0} << -1;
    QTest::newRow("same row") << 2 << 2 << 2 << true << QList<int>{0, 1, 2, 3, 4} << 2;
    // A negative source is taken as row 0, which moves to row 2 together with the current index.
    QTest::newRow("negative source is row 0") << -3 << 2 << 0 << true << QList<int>{1, 2, 0, 3, 4} << 2;
    QTest::newRow("negative target") << 2 << -1 << 2 << false << QList<int>{0, 1, 2, 3, 4} << 2;
    QTest::newRow("negative source, target past the end")
        << -1 << 9 << 2 << false << QList<int>{0, 1, 2, 3, 4} << 2;
}

void TestPlaylistModel::movingRows()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, current);
    QFETCH(bool, result);
    QFETCH(QList<int>, order);
    QFETCH(int, expectedCurrent);

    fill();
    const QStringList before = titles();
    m_playlist->setCurrentIndex(current);
    QSignalSpy indexChanged(m_playlist.get(), &Playlist::indexChanged);
    QSignalSpy moved(m_playlist.get(), &Playlist::itemMoved);

    QCOMPARE(m_playlist->moveItem(from, to), result);

    QStringList expected;
    for (int row : order)
        expected << before[row];
    QCOMPARE(titles(), expected);
    QCOMPARE(m_playlist->getCurrentIndex(), expectedCurrent);
    QCOMPARE(indexChanged.size(), expectedCurrent == current ? 0 : 1);
    // itemMoved fires only for a move that succeeds and changes something; a move onto the same
    // row returns true without it.
    QCOMPARE(moved.size(), result && from != to ? 1 : 0);
}

void TestPlaylistModel::totalDurationFollowsTheRows()
{
    QSignalSpy changed(m_playlist.get(), &Playlist::totalDurationChanged);
    QCOMPARE(m_playlist->property("totalDuration").toInt(), 0);

    fill();
    // 15 s, the sum of the five tracks.
    QCOMPARE(m_playlist->getTotalDuration(), 3 + 1 + 5 + 2 + 4);
    // Once when each row is added (0 s), once when its length is read.
    QCOMPARE(changed.size(), 10);

    // A file that cannot be read adds a row of 0 s.
    m_playlist->addItem(QDir(m_folder.path()).filePath("missing.mp3"), 0);
    QVERIFY(PlaylistTracks::waitForTags(m_playlist.get()));
    QCOMPARE(m_playlist->getTotalDuration(), 15);

    // With the missing row at the top, the rows are [missing, b, zeta, c, a, untagged]; row 3 is
    // c-song, so 15 - 5 = 10.
    m_playlist->deleteItem(3);
    QCOMPARE(m_playlist->getTotalDuration(), 10);
    QCOMPARE(m_playlist->property("totalDuration").toInt(), 10);

    m_playlist->clear();
    QCOMPARE(m_playlist->getTotalDuration(), 0);
    // Three more after the first ten, across the missing row, the delete and the clear.
    QCOMPARE(changed.size(), 13);
}

void TestPlaylistModel::itemInfo()
{
    fill();
    const QVariantMap info = m_playlist->getItemInfo(0).toMap();
    const QVariantMap expected{
        {"basename", "b-song.flac"}, {"title", "b-song"}, {"artist", "Beta"}, {"album", "One"},
        {"comment", QString()},      {"genre", QString()}, {"year", 0},       {"track", 2},
        {"duration", 3},
    };
    QCOMPARE(info, expected);
    // The year is an int in the map, not the unsigned type the item returns.
    QCOMPARE(info.value("year").userType(), int(QMetaType::Int));

    // A row outside the list gives an empty map, and so does asking for the current item while no
    // row is current.
    QVERIFY(m_playlist->getItemInfo(-1).toMap().isEmpty());
    QVERIFY(m_playlist->getItemInfo(m_playlist->rowCount()).toMap().isEmpty());
    QVERIFY(m_playlist->getCurrentItemInfo().toMap().isEmpty());
    m_playlist->setCurrentIndex(1);
    QCOMPARE(m_playlist->getCurrentItemInfo().toMap().value("title").toString(), QStringLiteral("zeta"));
}

// expectedCurrent is the row where b-song, the current item, ends up after the sort; the artist
// and album rows rely on the tie-breaks by track and then by title.
void TestPlaylistModel::sortByRole_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expectedCurrent");

    // b-song is current, at row 0 before every sort.
    QTest::newRow("title") << int(Playlist::RoleTitle) << true
                           << QStringList{"a-song", "b-song", "c-song", "untagged.wav", "zeta"} << 1;
    QTest::newRow("title descending") << int(Playlist::RoleTitle) << false
                                      << QStringList{"zeta", "untagged.wav", "c-song", "b-song", "a-song"} << 3;
    // Equal artist and album: track order; equal tracks: title order.
    QTest::newRow("artist") << int(Playlist::RoleArtist) << true
                            << QStringList{"untagged.wav", "zeta", "c-song", "a-song", "b-song"} << 4;
    QTest::newRow("artist descending") << int(Playlist::RoleArtist) << false
                                       << QStringList{"b-song", "a-song", "c-song", "zeta", "untagged.wav"} << 0;
    QTest::newRow("album") << int(Playlist::RoleAlbum) << true
                           << QStringList{"untagged.wav", "c-song", "a-song", "b-song", "zeta"} << 3;
    QTest::newRow("duration descending, longest first")
        << int(Playlist::RoleDuration) << false << QStringList{"c-song", "untagged.wav", "b-song", "a-song", "zeta"}
        << 2;
    // Genre has no sort keys, so the rows stay in the order fill gives them.
    QTest::newRow("role without keys keeps the order")
        << int(Playlist::RoleGenre) << true << QStringList{"b-song", "zeta", "c-song", "a-song", "untagged.wav"}
        << 0;
}

void TestPlaylistModel::sortByRole()
{
    QFETCH(int, role);
    QFETCH(bool, ascending);
    QFETCH(QStringList, expected);
    QFETCH(int, expectedCurrent);

    fill();
    m_playlist->setCurrentIndex(0);
    // 2500 ms of progress; the position stays at 2 only while b-song stays at row 0, and is 0 once
    // the current row moves.
    m_playlist->updatePlayProgress(2500);
    QSignalSpy indexChanged(m_playlist.get(), &Playlist::indexChanged);
    QSignalSpy resets(m_playlist.get(), &QAbstractItemModel::modelReset);

    m_playlist->sortByRole(Playlist::DeviceRoles(role), ascending);

    QCOMPARE(titles(), expected);
    QCOMPARE(m_playlist->sortRole(), role);
    QCOMPARE(m_playlist->sortOrder(), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    QCOMPARE(m_playlist->getCurrentIndex(), expectedCurrent);
    QCOMPARE(m_playlist->getItem(expectedCurrent)->getTitle(), QStringLiteral("b-song"));
    QCOMPARE(indexChanged.size(), expectedCurrent == 0 ? 0 : 1);
    QCOMPARE(m_playlist->getCurrentPosition(), expectedCurrent == 0 ? 2 : 0);
    // Each sort ends in a single model reset, whether or not the rows move.
    QCOMPARE(resets.size(), 1);
}

void TestPlaylistModel::clearStopsEmptiesAndResetsTheShuffler()
{
    fill();
    m_playlist->toggleRepeat(true);
    m_playlist->toggleShuffle(true);
    // QTRY_VERIFY waits, since the shuffler is not set up at once when shuffle is switched on.
    QTRY_VERIFY(m_playlist->shuffler()->isInitialised());
    QCOMPARE(m_playlist->shuffler()->rowCount(), 5u);
    QVERIFY(m_playlist->shuffler()->repeat());
    m_playlist->playIndex(2);

    QSignalSpy stopped(m_playlist.get(), &Playlist::stopItem);
    QSignalSpy resets(m_playlist.get(), &QAbstractItemModel::modelReset);
    m_playlist->clear();

    QCOMPARE(m_playlist->rowCount(), 0);
    // Clearing while a row is playing stops it once, empties the model with a single reset and
    // leaves nothing current.
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
    QCOMPARE(m_playlist->getCurrentIndex(), -1);
    QVERIFY(!m_playlist->shuffler()->isInitialised());
    // Clearing also resets the shuffler, which loses its repeat setting and its total.
    QVERIFY(!m_playlist->shuffler()->repeat());
    QCOMPARE(m_playlist->shuffler()->total(), 0u);
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestPlaylistModel)

#include "tst_playlistmodel.moc"
