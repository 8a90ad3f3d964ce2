// Playlist items: the codec chosen by suffix, tags and duration read by
// TagLib from files that ffmpeg makes here, and the sort comparator.

#include "common/odmediatools.h"
#include "playlist/playlist.h"
#include "playlist/playlistitem.h"
#include "playlist/playlistitemcomparator.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// What addItem builds: a URL whose fully decoded path is the file path.
std::unique_ptr<PlaylistItem> itemFor(const QString& path)
{
    // Every byte outside the unreserved URL set is percent-encoded, the slashes included, so a
    // '#', '?' or '%' in a name is never read as URL syntax and the fully decoded path equals the
    // file path.
    return std::make_unique<PlaylistItem>(
        QUrl(QString::fromLatin1(QUrl::toPercentEncoding(path)), QUrl::TolerantMode));
}

using Tags = QMap<QString, QString>;

} // namespace

// Each test makes its items through itemFor, or builds one directly, and writes any files it needs
// into m_folder, which lives for the whole run.
class TestPlaylistItem : public QObject
{
    Q_OBJECT

private slots:
    // Stops the run before any test writes a file if the temporary folder could not be created.
    void initTestCase();

    void codecFromSuffix_data();
    void codecFromSuffix();
    void tagsAndDurationFromFiles_data();
    void tagsAndDurationFromFiles();
    void fileWithoutTagsIsTitledByItsName();
    void unreadableFilesStillMakeValidItems_data();
    void unreadableFilesStillMakeValidItems();
    void initReadsTheFileAgain();
    void comparatorIsAStrictOrderingBothWays_data();
    void comparatorIsAStrictOrderingBothWays();
    void fileNamesKeepTheirBytes_data();
    void fileNamesKeepTheirBytes();
    void pathsFromUrls_data();
    void pathsFromUrls();

private:
    // Joins a name onto the temporary folder; a name with a '/', such as "album.mp3/song", points
    // into a subfolder that is never created.
    QString path(const QString& name) const { return m_folder.filePath(name); }

    // Shared by every test, so each test uses file names of its own; the folder and everything in
    // it go away with the test object.
    QTemporaryDir m_folder;
};

void TestPlaylistItem::initTestCase()
{
    QVERIFY(m_folder.isValid());
}

// Only the text after the last dot of the file name counts, in any case: "take.2.wav" gives 6 like
// "song.wav", while "song.wav.bak", "song." and a dot that sits only in the folder name give 0.
void TestPlaylistItem::codecFromSuffix_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("codec");

    QTest::newRow("m4a") << "song.m4a" << 1;
    QTest::newRow("aif") << "song.aif" << 2;
    QTest::newRow("aiff upper-case") << "song.AIFF" << 2;
    QTest::newRow("flac") << "song.flac" << 3;
    QTest::newRow("ogg") << "song.ogg" << 4;
    QTest::newRow("mp3") << "song.mp3" << 5;
    QTest::newRow("mp3 upper-case") << "SONG.MP3" << 5;
    QTest::newRow("mp3 mixed case") << "song.Mp3" << 5;
    QTest::newRow("wav") << "song.wav" << 6;
    QTest::newRow("two dots ending in wav") << "take.2.wav" << 6;
    QTest::newRow("wav then another suffix") << "song.wav.bak" << 0;
    QTest::newRow("no dot") << "song" << 0;
    QTest::newRow("trailing dot") << "song." << 0;
    QTest::newRow("text") << "notes.txt" << 0;
    QTest::newRow("dot only in the folder") << "album.mp3/song" << 0;
}

void TestPlaylistItem::codecFromSuffix()
{
    QFETCH(QString, fileName);
    QFETCH(int, codec);

    // The files do not exist: the codec comes from the name alone, and the
    // item is still valid and titled with its file name.
    const auto item = itemFor(path(fileName));
    // The codec is checked both on the item and on the source handed to the decoders, which must
    // carry the same path string.
    QCOMPARE(item->getCodec(), codec);
    QCOMPARE(item->source().codec, codec);
    QCOMPARE(item->source().path, path(fileName));
    QVERIFY(item->isValid());
    QCOMPARE(item->getBasename(), QFileInfo(fileName).fileName());
    QCOMPARE(item->getTitle(), item->getBasename());
    QCOMPARE(item->getArtist(), QString());
    QCOMPARE(item->getDuration(), 0);
    QCOMPARE(item->getYear(), 0u);
}

// ffmpegArguments go to ffmpeg as they are: the m4a row asks for the AAC encoder and the AIFF row
// for an ID3v2 chunk so that TagLib has tags to read.
void TestPlaylistItem::tagsAndDurationFromFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("ffmpegArguments");
    QTest::addColumn<int>("codec");
    QTest::addColumn<bool>("hasComment");

    // ffmpeg's MP3 and AIFF muxers keep the comment where TagLib does not look.
    QTest::newRow("mp3") << "tagged.mp3" << QString() << QStringList() << 5 << false;
    // The only row that names a format, for a suffix in upper case.
    QTest::newRow("mp3 upper-case suffix") << "TAGGED.MP3" << "mp3" << QStringList() << 5 << false;
    QTest::newRow("flac") << "tagged.flac" << QString() << QStringList() << 3 << true;
    QTest::newRow("ogg") << "tagged.ogg" << QString() << QStringList() << 4 << true;
    QTest::newRow("m4a") << "tagged.m4a" << QString() << QStringList{"-c:a", "aac"} << 1 << true;
    QTest::newRow("aiff, two dots") << "take.2.aiff" << QString() << QStringList{"-write_id3v2", "1"} << 2
                                    << false;
}

void TestPlaylistItem::tagsAndDurationFromFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QString, format);
    QFETCH(QStringList, ffmpegArguments);
    QFETCH(int, codec);
    QFETCH(bool, hasComment);

    // Non-ASCII letters, a music sign and an ampersand check that TagLib's text comes back
    // unchanged; "%1" stays literal because arg is never called on it.
    const Tags tags{{"title", QStringLiteral("Caf\u00e9 \u266b %1")},
                    {"artist", QStringLiteral("\u00c9milie & Co")},
                    {"album", "First Light"},
                    {"track", "7"},
                    {"date", "2019"},
                    {"comment", "recorded live"},
                    {"genre", "Jazz"}};
    const QString file = path(fileName);
    // 3.6 s leaves room for the "more than 3.5 s" check below, and its floor is 3.
    QVERIFY(odMakeAudioFile(file, 3.6, tags, format, ffmpegArguments));

    const auto item = itemFor(file);
    QCOMPARE(item->getCodec(), codec);
    QVERIFY(item->isValid());
    QCOMPARE(item->getTitle(), tags["title"]);
    QCOMPARE(item->getArtist(), tags["artist"]);
    QCOMPARE(item->getAlbum(), tags["album"]);
    // The text tags "7" and "2019" come back as unsigned numbers.
    QCOMPARE(item->getTrack(), 7u);
    QCOMPARE(item->getYear(), 2019u);
    QCOMPARE(item->getGenre(), tags["genre"]);
    QCOMPARE(item->getComment(), hasComment ? tags["comment"] : QString());
    QCOMPARE(item->getBasename(), fileName);

    // Whole seconds: what ffprobe measures, rounded down.
    const double probed = odProbeDuration(file);
    QVERIFY(probed > 3.5);
    QCOMPARE(item->getDuration(), int(std::floor(probed)));
}

// With no tags at all the title falls back to the whole file name, suffix and non-ASCII letter
// included; 2.2 s gives a duration of 2.
void TestPlaylistItem::fileWithoutTagsIsTitledByItsName()
{
    const QString file = path(QStringLiteral("Ohne Titel \u00fc.wav"));
    QVERIFY(odMakeAudioFile(file, 2.2));

    const auto item = itemFor(file);
    QCOMPARE(item->getCodec(), 6);
    QCOMPARE(item->getTitle(), QStringLiteral("Ohne Titel \u00fc.wav"));
    QCOMPARE(item->getArtist(), QString());
    QCOMPARE(item->getAlbum(), QString());
    QCOMPARE(item->getYear(), 0u);
    QCOMPARE(item->getTrack(), 0u);
    QCOMPARE(item->getDuration(), 2);
    QVERIFY(item->isValid());
}

void TestPlaylistItem::unreadableFilesStillMakeValidItems_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");

    // The content "-" means no file is written, so the "missing file" row tests a path that does
    // not exist.
    QTest::newRow("text posing as mp3") << "noise.mp3" << QByteArray("this is not audio\n").repeated(200);
    QTest::newRow("truncated flac header") << "cut.flac" << QByteArray("fLaC\0\0\0\x22", 8);
    QTest::newRow("empty ogg") << "empty.ogg" << QByteArray();
    QTest::newRow("missing file") << "missing.m4a" << QByteArray("-");
}

void TestPlaylistItem::unreadableFilesStillMakeValidItems()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);

    const QString file = path(fileName);
    // Skips the write for the "-" row so that the file stays absent.
    if (content != "-") {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }

    const auto item = itemFor(file);
    // Whatever TagLib makes of the bytes, the item stays valid, is titled by its file name and has
    // a duration of 0.
    QVERIFY(item->isValid());
    QCOMPARE(item->getTitle(), fileName);
    QCOMPARE(item->getArtist(), QString());
    QCOMPARE(item->getDuration(), 0);
}

// The file is written, read, rewritten with other tags and length, read again by init, then
// removed and read once more.
void TestPlaylistItem::initReadsTheFileAgain()
{
    const QString file = path(QStringLiteral("changing.flac"));
    QVERIFY(odMakeAudioFile(file, 1.5, {{"title", "Before"}, {"artist", "Someone"}}));
    const auto item = itemFor(file);
    QCOMPARE(item->getTitle(), QStringLiteral("Before"));
    // 1.5 s floors to 1.
    QCOMPARE(item->getDuration(), 1);

    // A failed start marks the row; a later successful start reads it again.
    item->setArtist(file);
    item->setValid(false);
    QVERIFY(odMakeAudioFile(file, 2.5, {{"title", "After"}, {"artist", "Someone Else"}}));
    // The file is now 2.5 s long, so the duration read again is 2.
    item->init();
    QCOMPARE(item->getTitle(), QStringLiteral("After"));
    QCOMPARE(item->getArtist(), QStringLiteral("Someone Else"));
    QCOMPARE(item->getDuration(), 2);
    QVERIFY(item->isValid());

    // Gone: the tags stay as they were, the duration does not.
    QVERIFY(QFile::remove(file));
    item->init();
    QCOMPARE(item->getTitle(), QStringLiteral("After"));
    QCOMPARE(item->getDuration(), 0);
    QVERIFY(item->isValid());
}

// The year role has no sort keys; its row checks that the comparator still gives a strict order
// while it logs.
void TestPlaylistItem::comparatorIsAStrictOrderingBothWays_data()
{
    QTest::addColumn<int>("role");

    QTest::newRow("title") << int(Playlist::RoleTitle);
    QTest::newRow("artist") << int(Playlist::RoleArtist);
    QTest::newRow("album") << int(Playlist::RoleAlbum);
    QTest::newRow("duration") << int(Playlist::RoleDuration);
    QTest::newRow("year, without keys") << int(Playlist::RoleYear);
}

void TestPlaylistItem::comparatorIsAStrictOrderingBothWays()
{
    QFETCH(int, role);

    // Items with equal keys on every role, and items differing on each key.
    static std::vector<std::unique_ptr<PlaylistItem>> items;
    if (items.empty()) {
        const QList<Tags> tagSets{
            {{"title", "b"}, {"artist", "X"}, {"album", "A"}, {"track", "2"}},
            {{"title", "b"}, {"artist", "X"}, {"album", "A"}, {"track", "2"}},
            {{"title", "a"}, {"artist", "X"}, {"album", "A"}, {"track", "2"}},
            {{"title", "c"}, {"artist", "X"}, {"album", "A"}, {"track", "1"}},
            {{"title", "c"}, {"artist", "Y"}, {"album", "0"}, {"track", "1"}},
        };
        for (int i = 0; i < tagSets.size(); ++i) {
            const QString file = path(QStringLiteral("order%1.flac").arg(i));
            // i % 3 gives lengths of 1.2, 2.2, 3.2, 1.2 and 2.2 s, so whole-second durations of 1,
            // 2, 3, 1 and 2 also have ties.
            QVERIFY(odMakeAudioFile(file, 1.2 + (i % 3), tagSets[i]));
            items.push_back(itemFor(file));
        }
    }

    // A role without keys logs on every comparison; count the lines instead
    // of printing them.
    static QStringList unsupportedLines;
    unsupportedLines.clear();
    // Collects every message of any type instead of printing it.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        unsupportedLines << m;
    });
    const PlaylistItemComparator ascending(role, Qt::AscendingOrder);
    const PlaylistItemComparator descending(role, Qt::DescendingOrder);
    // Strict ordering: no item sorts before itself, no pair sorts before each other both ways, and
    // descending equals ascending with the arguments swapped.
    for (const auto& a : items) {
        QVERIFY(!ascending(a.get(), a.get()));
        QVERIFY(!descending(a.get(), a.get()));
        for (const auto& b : items) {
            QVERIFY(!(ascending(a.get(), b.get()) && ascending(b.get(), a.get())));
            QCOMPARE(descending(a.get(), b.get()), ascending(b.get(), a.get()));
        }
    }
    // Restores the previous handler so that later messages print again.
    qInstallMessageHandler(previous);
    if (role == Playlist::RoleYear) {
        QVERIFY(!unsupportedLines.isEmpty());
        // 264 is the year role's number, as rolesAndData shows in roleNames.
        QCOMPARE(unsupportedLines.first(),
                 QStringLiteral("Sorting by column '264' is not supported yet. Should not happen"));
    } else {
        QCOMPARE(unsupportedLines, QStringList());
    }
}

// "text" marks byte strings that are valid UTF-8; the other rows hold lone high bytes, an overlong
// form, an encoded surrogate, cut-short sequences and a code point above U+10FFFF.
void TestPlaylistItem::fileNamesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("text");

    QTest::newRow("ASCII") << QByteArray("/music/song #1.mp3") << true;
    QTest::newRow("UTF-8") << QByteArray("/music/caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5.mp3") << true;
    QTest::newRow("a replacement character, written") << QByteArray("/m/\xef\xbf\xbd.mp3") << true;
    QTest::newRow("Latin-1") << QByteArray("/music/caf\xe9.mp3") << false;
    // All 128 high bytes in a row, so that none of them forms a valid sequence.
    QTest::newRow("every high byte alone") << [] {
        QByteArray all("/m/");
        for (int byte = 0x80; byte <= 0xff; ++byte)
            all += char(byte);
        return all;
    }() << false;
    QTest::newRow("overlong slash") << QByteArray("/m/\xc0\xaf.mp3") << false;
    QTest::newRow("encoded surrogate") << QByteArray("/m/\xed\xa0\x80.mp3") << false;
    QTest::newRow("sequence cut short") << QByteArray("/m/\xe2\x82.mp3") << false;
    QTest::newRow("cut at the end") << QByteArray("/m/x\xf0\x9f\x8e") << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("/m/\xf4\x90\x80\x80.mp3") << false;
}

void TestPlaylistItem::fileNamesKeepTheirBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, text);

    const QString name = PlaylistItem::fileNameFromBytes(bytes);
    // The round trip from bytes to name and back must give the same bytes in every row, so no byte
    // may be lost to a replacement character.
    QCOMPARE(PlaylistItem::fileNameToBytes(name), bytes);
    // A name that is text reads as that text, as it always did.
    if (text)
        QCOMPARE(name, QString::fromUtf8(bytes));
    else
        QVERIFY(!name.contains(QChar::ReplacementCharacter));
    // Through an item and its source, what the decoders are given.
    const PlaylistItem item(name, false);
    // The bytes must also come back from the item's file name and from the path its source gives
    // the decoders.
    QCOMPARE(PlaylistItem::fileNameToBytes(item.getFilename()), bytes);
    QCOMPARE(PlaylistItem::fileNameToBytes(item.source().path), bytes);
}

// Each escape decodes to one raw byte, in a single pass: "%2541" gives "%41", and "%E9" or "%e9"
// gives the one byte E9, which is not UTF-8; a scheme other than file gives no path.
void TestPlaylistItem::pathsFromUrls_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QByteArray("file:///music/song.mp3") << QByteArray("/music/song.mp3");
    QTest::newRow("encoded blank, hash, percent")
        << QByteArray("file:///music/a%20b%23c%2541.mp3") << QByteArray("/music/a b#c%41.mp3");
    QTest::newRow("UTF-8") << QByteArray("file:///music/caf%C3%A9.mp3") << QByteArray("/music/caf\xc3\xa9.mp3");
    QTest::newRow("Latin-1 byte") << QByteArray("file:///music/caf%E9.mp3") << QByteArray("/music/caf\xe9.mp3");
    QTest::newRow("Latin-1 byte, lower case") << QByteArray("file:///music/caf%e9.mp3")
                                              << QByteArray("/music/caf\xe9.mp3");
    QTest::newRow("line break") << QByteArray("file:///music/a%0Ab.mp3") << QByteArray("/music/a\nb.mp3");
    QTest::newRow("bare path") << QByteArray("/music/song.mp3") << QByteArray("/music/song.mp3");
    QTest::newRow("another scheme") << QByteArray("http://example.com/song.mp3") << QByteArray();
}

void TestPlaylistItem::pathsFromUrls()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, bytes);

    // As a drop gives them: the text of a URI list.
    const QString path = PlaylistItem::pathFromUrl(QUrl(QString::fromLatin1(url)));
    QCOMPARE(PlaylistItem::fileNameToBytes(path), bytes);
    // Parsing the same bytes with fromEncoded must lead to the same path.
    QCOMPARE(PlaylistItem::pathFromUrl(QUrl::fromEncoded(url)), path);
}

QTEST_GUILESS_MAIN(TestPlaylistItem)

#include "tst_playlistitem.moc"
