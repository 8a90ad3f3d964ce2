// The recordings manager's operations on the real database file, with the
// application object's user id; what is stored is read back with the sqlite3
// tool.

#include "app/odapplication.h"
#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "common/odsqlite3.h"
#include "common/odtestapplication.h"
#include "common/odtestenvironment.h"
#include "recordings/odzavorivimanager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlError>
#include <QSqlField>
#include <QtTest>

#include <memory>

namespace {

// A text literal for the sqlite3 tool that holds any characters.
QString sqlText(const QString& text)
{
    // Hex-encodes the UTF-8 bytes so that only hex digits reach the statement text, and SQLite
    // turns the blob back into text. For example, "ab" becomes bytes 0x61 0x62 and the literal
    // CAST(X'6162' AS TEXT), so quotes, semicolons or a NUL in the text cannot end the literal.
    return QStringLiteral("CAST(X'%1' AS TEXT)").arg(QString::fromLatin1(text.toUtf8().toHex()));
}

// Only a null variant becomes SQL NULL. A string that is empty but not null still becomes a text
// literal, and the "empty" row of recordingFile depends on that difference.
QString sqlTextOrNull(const QVariant& text)
{
    return text.isNull() ? QStringLiteral("NULL") : sqlText(text.toString());
}

// Creates the missing parent folders first, so a path inside the freshly emptied Recordings folder
// can be written. WriteOnly truncates an existing file, and the result is true only when the file
// opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The two user ids the tests sign in with. Records are told apart per user by the user_id column.
const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");

} // namespace

// Qt Test runs the private slots in the order they are declared. init runs before every test
// function and every data row, and the one manager in m_manager is shared by all of them.
class TestZavoriviManager : public QObject
{
    Q_OBJECT

public:
    // Only a reference is kept, so the environment must outlive this object.
    explicit TestZavoriviManager(const ODTestEnvironment& environment)
        : m_environment(environment)
    {
    }

private slots:
    // initTestCase runs once before all tests, and cleanupTestCase runs once after them.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void createBroadcastEntersALiveRecord();
    void createBroadcastAgainKeepsTheRecord();
    // For each name_data slot, Qt Test runs the slot of the same name once per row it adds, with
    // init before each row.
    void operationsNeverReachAnotherUsersRecord_data();
    void operationsNeverReachAnotherUsersRecord();
    void identifiersMatchExactly_data();
    void identifiersMatchExactly();
    void listingKeepsTheNewestHundred_data();
    void listingKeepsTheNewestHundred();
    void listingTakesFinishedOrUploaded_data();
    void listingTakesFinishedOrUploaded();
    void recordingFile_data();
    void recordingFile();
    void deleteBroadcastRemovesFileAndRecord_data();
    void deleteBroadcastRemovesFileAndRecord();
    void uidsNamingOtherFilesAreRefused_data();
    void uidsNamingOtherFilesAreRefused();
    void onlyColumnsCanBeSet_data();
    void onlyColumnsCanBeSet();
    void liveRecordIsOfferedUntilFinished();
    void changesWaitForALockedDatabase_data();
    void changesWaitForALockedDatabase();
    void keptDeleteReadsAsDone();
    void keptListIsStoredAgainFirst();
    void recordsMadeWhileSignedOut();
    void excludeExistingRecordings();
    void loadRecordingsDeliversWhatTheWindowLacks();
    void loadRecordingsDeliversOnlyToItsUser_data();
    void loadRecordingsDeliversOnlyToItsUser();

private:
    // The file the sqlite3 tool reads and writes. The comparisons below only pass if the manager
    // stores its rows in this same file.
    QString database() const { return m_environment.applicationDataDir() + QStringLiteral("/ondelo.sqlite"); }
    QString dataFolder() const { return m_environment.applicationDataDir(); }
    // The tool's output, or the error so that a comparison shows it.
    QString query(const QString& statements) const;
    // A record entered behind the manager's back, as an older version or
    // another user left it.
    bool plant(const QString& userId, const QString& uid, int isLive, int isUploaded, qint64 createdAt,
               const QVariant& absolutePath = QVariant()) const;
    // Every column of every row, ordered by id so that two dumps taken around a call compare equal
    // exactly when nothing changed.
    QString dump() const { return query(QStringLiteral("SELECT * FROM broadcasts ORDER BY id;")); }
    // Changes the application-wide user id. The tests show that the manager reads it at each call
    // rather than once.
    static void signIn(const QString& userId) { ODApplication::instance()->setCurrentUserID(userId); }

    const ODTestEnvironment& m_environment;
    // Created in initTestCase and reset in cleanupTestCase, so anything it holds, such as kept
    // changes, outlives a single test.
    std::unique_ptr<ODZavoriviManager> m_manager;
};

// A failure is prefixed so that a QCOMPARE against the expected output fails and prints the tool's
// message instead of matching by accident.
QString TestZavoriviManager::query(const QString& statements) const
{
    bool ok = false;
    const QString output = odSqlite3(database(), statements, &ok);
    return ok ? output : QStringLiteral("sqlite3 failed: ") + output;
}

// Columns not named in the INSERT are left to the table's defaults. The result is only whether the
// tool ran without error.
bool TestZavoriviManager::plant(const QString& userId, const QString& uid, int isLive, int isUploaded,
                                qint64 createdAt, const QVariant& absolutePath) const
{
    bool ok = false;
    odSqlite3(database(),
              QStringLiteral("INSERT INTO broadcasts (user_id, uid, is_live, is_uploaded, created_at, absolute_path) "
                             "VALUES (%1, %2, %3, %4, %5, %6);")
                  .arg(sqlText(userId), sqlText(uid))
                  .arg(isLive)
                  .arg(isUploaded)
                  .arg(createdAt)
                  .arg(sqlTextOrNull(absolutePath)),
              &ok);
    return ok;
}

void TestZavoriviManager::initTestCase()
{
    // The manager is built after the application exists. Its recording folder must be there right
    // after construction and lie under the data folder.
    m_manager = std::make_unique<ODZavoriviManager>();
    QVERIFY(QFileInfo(ODZavoriviManager::recordingLocation()).isDir());
    QCOMPARE(ODZavoriviManager::recordingLocation(), dataFolder() + QStringLiteral("/Recordings"));
}

void TestZavoriviManager::init()
{
    // DELETE prints nothing on success, so an empty output means the table was emptied. Any error
    // text would appear in the comparison.
    QCOMPARE(query(QStringLiteral("DELETE FROM broadcasts;")), QString());
    QDir recordings(ODZavoriviManager::recordingLocation());
    // The folder is removed with its contents and made again, so each test starts with an empty
    // Recordings folder.
    QVERIFY(recordings.removeRecursively());
    QVERIFY(QDir().mkpath(recordings.path()));
    // Old-style recordings sit directly in the data folder as <uid>.mp3. Leftovers would make file
    // checks pass or fail by chance.
    for (const QString& name : QDir(dataFolder()).entryList({QStringLiteral("*.mp3")}, QDir::Files))
        QVERIFY(QFile::remove(QDir(dataFolder()).filePath(name)));
    // Every test starts signed in as Alice.
    signIn(kAlice);
}

void TestZavoriviManager::cleanupTestCase()
{
    // Destroys the manager while the application still exists, before main returns.
    m_manager.reset();
}

void TestZavoriviManager::createBroadcastEntersALiveRecord()
{
    // Whole seconds taken before and after the call bound the creation time that is stored.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(m_manager->createBroadcast(QStringLiteral("b1"), QStringLiteral("Morning show"), QStringLiteral("Music"),
                                       QStringLiteral("stream.example"), 8000, QStringLiteral("/b1"), 48, 0));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    // The tool prints the columns joined by "|" with a newline per row. The stored path is the
    // Recordings folder plus "ZavoriviRecording_" plus the uid and ".mp3".
    QCOMPARE(query(QStringLiteral("SELECT host, port, uid, mount, user_id, title, category_name, is_live, "
                                  "is_uploaded, bitrate, quality, absolute_path FROM broadcasts;")),
             QStringLiteral("stream.example|8000|b1|/b1|alice|Morning show|Music|1|0|48|0|%1\n")
                 .arg(ODZavoriviManager::recordingLocation() + QStringLiteral("/ZavoriviRecording_b1.mp3")));
    // trimmed drops the tool's newline before the number is parsed.
    const qint64 createdAt = query(QStringLiteral("SELECT created_at FROM broadcasts;")).trimmed().toLongLong();
    QVERIFY(createdAt >= before && createdAt <= after);
    // Both values must be stored as integers, not as text.
    QCOMPARE(query(QStringLiteral("SELECT typeof(created_at), typeof(port) FROM broadcasts;")),
             QStringLiteral("integer|integer\n"));

    QSqlRecord record;
    QVERIFY(m_manager->findBroadcast(QStringLiteral("b1"), record));
    QCOMPARE(record.value(QStringLiteral("title")).toString(), QStringLiteral("Morning show"));
    // The record holds the full row of 14 columns, not only the ones asked about.
    QCOMPARE(record.count(), 14);
    // The model holds the last lookup, also when selected again.
    QVERIFY(m_manager->select());
    QCOMPARE(m_manager->rowCount(), 1);
}

// A broadcast resumed under its uid keeps its row, creation time, file and
// states; only the details change.
void TestZavoriviManager::createBroadcastAgainKeepsTheRecord()
{
    // The planted row is finished and uploaded, has creation time 1234 and has its own path. The
    // two createBroadcast calls below must leave all of these as they are.
    QVERIFY(plant(kAlice, QStringLiteral("again"), 0, 1, 1234, QStringLiteral("/kept/path.mp3")));
    // The output keeps its trailing newline, which is trimmed where it is compared.
    const QString idBefore = query(QStringLiteral("SELECT id FROM broadcasts;"));

    QVERIFY(m_manager->createBroadcast(QStringLiteral("again"), QStringLiteral("First"), QStringLiteral("Talk"),
                                       QStringLiteral("h1"), 1, QStringLiteral("/m1"), 48, 0));
    QVERIFY(m_manager->createBroadcast(QStringLiteral("again"), QStringLiteral("Second"), QStringLiteral("Music"),
                                       QStringLiteral("h2"), 2, QStringLiteral("/m2"), 60, 3));

    // Host, port, mount, title, category, bitrate and quality come from the second call. The id,
    // creation time, is_live 0, is_uploaded 1 and the path are the planted ones.
    QCOMPARE(query(QStringLiteral("SELECT id, host, port, mount, title, category_name, created_at, is_live, "
                                  "is_uploaded, bitrate, quality, absolute_path FROM broadcasts;")),
             QStringLiteral("%1|h2|2|/m2|Second|Music|1234|0|1|60|3|/kept/path.mp3\n").arg(idBefore.trimmed()));
}

// The expected result of Bob's call. Finishing all broadcasts reports success because it only acts
// on Bob's own rows, which are none, while the calls aimed at the uid report failure.
void TestZavoriviManager::operationsNeverReachAnotherUsersRecord_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("expected");

    QTest::newRow("findBroadcast") << QStringLiteral("findBroadcast") << false;
    QTest::newRow("setBroadcastAttribute") << QStringLiteral("setBroadcastAttribute") << false;
    QTest::newRow("markBroadcastAsUploaded") << QStringLiteral("markBroadcastAsUploaded") << false;
    QTest::newRow("updateBroadcastTitle") << QStringLiteral("updateBroadcastTitle") << false;
    QTest::newRow("markAllBroadcastsAsFinished") << QStringLiteral("markAllBroadcastsAsFinished") << true;
    QTest::newRow("deleteBroadcast") << QStringLiteral("deleteBroadcast") << false;
    QTest::newRow("broadcastFilename") << QStringLiteral("broadcastFilename") << false;
    QTest::newRow("broadcastHasRecording") << QStringLiteral("broadcastHasRecording") << false;
    QTest::newRow("findCurrentLiveBroadcast") << QStringLiteral("findCurrentLiveBroadcast") << false;
    QTest::newRow("getLocalBroadcasts") << QStringLiteral("getLocalBroadcasts") << false;
}

// Alice's record is live, uploaded and has its file; Bob acts on its uid.
void TestZavoriviManager::operationsNeverReachAnotherUsersRecord()
{
    QFETCH(QString, operation);
    QFETCH(bool, expected);

    const QString uid = QStringLiteral("alices");
    // The file lies where a recording of this uid would be, so a call that reached the record
    // could delete it or report it.
    const QString file = ODZavoriviManager::newRecordingFilename(uid);
    QVERIFY(writeFile(file, "ten bytes."));
    QVERIFY(plant(kAlice, uid, 1, 1, 100, file));
    // A snapshot of the whole table before Bob's call. It must be identical afterwards.
    const QString before = dump();

    signIn(kBob);
    QSqlRecord record;
    QString filename = QStringLiteral("unchanged");
    QList<QVariantMap> list;
    // deleteBroadcast and getLocalBroadcasts return nothing, so for them result stays false and
    // matches the expected false.
    bool result = false;
    if (operation == QLatin1String("findBroadcast"))
        result = m_manager->findBroadcast(uid, record);
    else if (operation == QLatin1String("setBroadcastAttribute"))
        result = m_manager->setBroadcastAttribute(uid, QStringLiteral("is_live"), 0);
    else if (operation == QLatin1String("markBroadcastAsUploaded"))
        result = m_manager->markBroadcastAsUploaded(uid);
    else if (operation == QLatin1String("updateBroadcastTitle"))
        result = m_manager->updateBroadcastTitle(uid, QStringLiteral("Bob's now"));
    else if (operation == QLatin1String("markAllBroadcastsAsFinished"))
        result = m_manager->markAllBroadcastsAsFinished();
    else if (operation == QLatin1String("deleteBroadcast"))
        m_manager->deleteBroadcast(uid);
    else if (operation == QLatin1String("broadcastFilename"))
        result = m_manager->broadcastFilename(uid, filename);
    else if (operation == QLatin1String("broadcastHasRecording"))
        result = m_manager->broadcastHasRecording(uid);
    else if (operation == QLatin1String("findCurrentLiveBroadcast"))
        result = m_manager->findCurrentLiveBroadcast(record);
    else if (operation == QLatin1String("getLocalBroadcasts"))
        m_manager->getLocalBroadcasts(list);
    else
        QFAIL("unknown operation");

    // Besides the return value, no output parameter may carry Alice's data: the record stays
    // empty, the filename keeps its sentinel and the list stays empty.
    QCOMPARE(result, expected);
    QVERIFY(record.isEmpty());
    QCOMPARE(filename, QStringLiteral("unchanged"));
    QVERIFY(list.isEmpty());
    QCOMPARE(dump(), before);
    QVERIFY(QFileInfo::exists(file));

    // The same call as Alice does reach it.
    signIn(kAlice);
    // The record is reachable for Alice, so the refusals above come from the user check and not
    // from a broken record.
    QVERIFY(m_manager->findBroadcast(uid, record));
    m_manager->getLocalBroadcasts(list);
    QCOMPARE(list.size(), 1);
}

void TestZavoriviManager::identifiersMatchExactly_data()
{
    // The user id and uid of one data row. The user ids carry SQL syntax, while the uids pass the
    // uid check.
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("uid");

    // Uids are service ids (quotes and the like are refused before any
    // statement, see uidsNamingOtherFilesAreRefused); user ids are bound as
    // they come.
    QTest::newRow("single quotes") << QStringLiteral("o'brien") << QStringLiteral("its");
    QTest::newRow("double quotes") << QStringLiteral("\"dq\"") << QStringLiteral("quoted");
    QTest::newRow("always-true condition in the user")
        << QStringLiteral("' OR user_id <> '") << QStringLiteral("plain");
    QTest::newRow("wildcards") << QStringLiteral("%") << QStringLiteral("_-_");
    QTest::newRow("a second statement") << QStringLiteral("bob'; DROP TABLE broadcasts; --")
                                        << QStringLiteral("b.DELETE-FROM_broadcasts");
    QTest::newRow("placeholders") << QStringLiteral("?") << QStringLiteral("uid1");
    QTest::newRow("non-ASCII") << QStringLiteral("Zoë") << QStringLiteral("A0-b_c.d");
}

// Decoys share the user or the uid; every operation finds only the exact
// record, never one of another user or broadcast.
void TestZavoriviManager::identifiersMatchExactly()
{
    QFETCH(QString, userId);
    QFETCH(QString, uid);

    // Decoys are told apart by their creation times, 50 and 60. The first shares the user, and the
    // second shares the uid under another user.
    QVERIFY(plant(userId, QStringLiteral("decoy"), 0, 0, 50));
    QVERIFY(plant(QStringLiteral("decoy user"), uid, 0, 0, 60));
    const auto decoys = [this] {
        return query(QStringLiteral("SELECT title, is_live, is_uploaded FROM broadcasts WHERE created_at IN (50, 60) "
                                    "ORDER BY created_at;"));
    };
    const QString decoysBefore = decoys();

    signIn(userId);
    // The title carries both kinds of quote, so it must be bound or escaped to come back as
    // written.
    QVERIFY(m_manager->createBroadcast(uid, QStringLiteral("T'itle \"x\""), QStringLiteral("C"), QStringLiteral("h"),
                                       1, QStringLiteral("/m"), 48, 0));
    // Three rows means a new row was created. The decoy with the same uid but another user was not
    // taken over.
    QCOMPARE(query(QStringLiteral("SELECT count(*) FROM broadcasts;")), QStringLiteral("3\n"));
    // Both values go through sqlText, so the tool matches them byte for byte, whatever they
    // contain.
    QCOMPARE(query(QStringLiteral("SELECT title FROM broadcasts WHERE uid = %1 AND user_id = %2;")
                       .arg(sqlText(uid), sqlText(userId))),
             QStringLiteral("T'itle \"x\"\n"));

    QSqlRecord record;
    QVERIFY(m_manager->findBroadcast(uid, record));
    QCOMPARE(record.value(QStringLiteral("uid")).toString(), uid);
    QCOMPARE(record.value(QStringLiteral("user_id")).toString(), userId);
    QVERIFY(m_manager->updateBroadcastTitle(uid, QStringLiteral("new ' title")));
    QVERIFY(m_manager->markBroadcastAsUploaded(uid));
    // Everything is finished and the new record is uploaded, so no live record is left to offer.
    QVERIFY(m_manager->markAllBroadcastsAsFinished());
    QVERIFY(m_manager->findCurrentLiveBroadcast(record) == false);

    QList<QVariantMap> list;
    m_manager->getLocalBroadcasts(list);
    // The listing holds the new record and the same-user decoy, newest first, and not the other
    // user's row. This assumes the creation time is now, which is later than 50.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).value(QStringLiteral("uid")).toString(), uid);
    QCOMPARE(list.at(0).value(QStringLiteral("title")).toString(), QStringLiteral("new ' title"));
    QCOMPARE(list.at(1).value(QStringLiteral("uid")).toString(), QStringLiteral("decoy"));
    QCOMPARE(decoys(), decoysBefore);

    // Only the exact row goes. The count drops from 3 to 2 and both decoys are unchanged.
    m_manager->deleteBroadcast(uid);
    QCOMPARE(query(QStringLiteral("SELECT count(*) FROM broadcasts;")), QStringLiteral("2\n"));
    QCOMPARE(decoys(), decoysBefore);
}

void TestZavoriviManager::listingKeepsTheNewestHundred_data()
{
    // The listing is capped at 100 records, so 99 and 100 are listed in full and only 100 of 150
    // appear.
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("listed");

    QTest::newRow("99") << 99 << 99;
    QTest::newRow("100") << 100 << 100;
    QTest::newRow("150") << 150 << 100;
}

void TestZavoriviManager::listingKeepsTheNewestHundred()
{
    QFETCH(int, records);
    QFETCH(int, listed);

    // Creation times in an order unlike the insertion order; Bob's and a live
    // record of Alice's are newer than all of them.
    QCOMPARE(query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %1) "
                                  "INSERT INTO broadcasts (uid, user_id, created_at, is_live) "
                                  "SELECT 'r' || i, 'alice', 1000 + (i * 37) % %1, 0 FROM n;")
                       .arg(records)),
             QString());
    // Alice's live record that is not uploaded and Bob's five records are newer than all of these.
    // They must still not appear, because the first is live and the others belong to Bob.
    QVERIFY(plant(kAlice, QStringLiteral("still live"), 1, 0, 5000));
    for (int i = 0; i < 5; ++i)
        QVERIFY(plant(kBob, QStringLiteral("bob%1").arg(i), 0, 0, 6000 + i));

    QList<QVariantMap> list;
    m_manager->getLocalBroadcasts(list);
    QCOMPARE(list.size(), listed);
    for (int i = 0; i < list.size(); ++i) {
        // The newest come first, one second apart. With 150 records, entry 0 has 1149 and entry 99
        // has 1050, so the 50 oldest are dropped.
        QCOMPARE(list.at(i).value(QStringLiteral("created_at")).toLongLong(), qint64(1000 + records - 1 - i));
        QCOMPARE(list.at(i).value(QStringLiteral("user_id")).toString(), kAlice);
    }
    // The cap must come from the query itself, not from a failed statement.
    QVERIFY(!m_manager->lastError().isValid());
}

void TestZavoriviManager::listingTakesFinishedOrUploaded_data()
{
    QTest::addColumn<int>("isLive");
    QTest::addColumn<int>("isUploaded");
    QTest::addColumn<bool>("listed");

    // A record is left out only when it is live and not yet uploaded.
    QTest::newRow("live, not uploaded") << 1 << 0 << false;
    QTest::newRow("live, uploaded") << 1 << 1 << true;
    QTest::newRow("finished") << 0 << 0 << true;
    QTest::newRow("finished, uploaded") << 0 << 1 << true;
}

void TestZavoriviManager::listingTakesFinishedOrUploaded()
{
    QFETCH(int, isLive);
    QFETCH(int, isUploaded);
    QFETCH(bool, listed);

    QVERIFY(plant(kAlice, QStringLiteral("one"), isLive, isUploaded, 10));
    QList<QVariantMap> list;
    m_manager->getLocalBroadcasts(list);
    QCOMPARE(list.size(), listed ? 1 : 0);
    if (listed) {
        const QVariantMap& broadcast = list.first();
        QCOMPARE(broadcast.value(QStringLiteral("is_live")).toInt(), isLive);
        QCOMPARE(broadcast.value(QStringLiteral("is_uploaded")).toInt(), isUploaded);
        // Every column by name, and the file flag.
        for (const QString& key : {QStringLiteral("id"), QStringLiteral("host"), QStringLiteral("port"),
                                   QStringLiteral("uid"), QStringLiteral("mount"), QStringLiteral("user_id"),
                                   QStringLiteral("title"), QStringLiteral("category_name"),
                                   QStringLiteral("created_at"), QStringLiteral("bitrate"),
                                   QStringLiteral("quality"), QStringLiteral("absolute_path"),
                                   QStringLiteral("hasLocalFile")})
            QVERIFY2(broadcast.contains(key), qPrintable(key));
        // The 13 names checked in the loop plus is_live and is_uploaded make 15 entries: the 14
        // columns and the hasLocalFile flag.
        QCOMPARE(broadcast.size(), 15);
    }
}

void TestZavoriviManager::recordingFile_data()
{
    // In the column comments, "recording" is the path from newRecordingFilename and "old-style" is
    // <uid>.mp3 in the data folder. "null" means no stored path, and "folder" means a folder sits
    // at the recording path.
    QTest::addColumn<QString>("stored");   // "recording", "empty", "null", "folder"
    QTest::addColumn<QString>("fileAt");   // "recording", "old-style", "none", "folder"
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("resolved"); // "recording", "old-style"
    QTest::addColumn<bool>("hasLocalFile");
    QTest::addColumn<bool>("hasRecording");

    // From the rows: hasLocalFile needs a regular file at the resolved name, even an empty one,
    // while hasRecording also needs at least one byte. A stored path is never replaced by the
    // old-style name.
    QTest::newRow("stored path, file") << "recording" << "recording" << 1 << "recording" << true << true;
    QTest::newRow("stored path, empty file") << "recording" << "recording" << 0 << "recording" << true << false;
    QTest::newRow("stored path, no file") << "recording" << "none" << 0 << "recording" << false << false;
    QTest::newRow("stored path is a folder") << "recording" << "folder" << 0 << "recording" << false << false;
    QTest::newRow("no stored path, old-style file") << "null" << "old-style" << 5 << "old-style" << true << true;
    QTest::newRow("empty stored path, old-style file") << "empty" << "old-style" << 5 << "old-style" << true << true;
    QTest::newRow("no stored path, no file") << "null" << "none" << 0 << "old-style" << false << false;
    // An old-style file is not looked for when the record names its own.
    QTest::newRow("stored path missing, old-style file") << "recording" << "old-style" << 5 << "recording" << false
                                                         << false;
}

void TestZavoriviManager::recordingFile()
{
    QFETCH(QString, stored);
    QFETCH(QString, fileAt);
    QFETCH(int, bytes);
    QFETCH(QString, resolved);
    QFETCH(bool, hasLocalFile);
    QFETCH(bool, hasRecording);

    const QString uid = QStringLiteral("rec-1");
    const QString recordingPath = ODZavoriviManager::newRecordingFilename(uid);
    // The old-style name is the uid plus ".mp3", directly in the data folder.
    const QString oldStylePath = dataFolder() + QStringLiteral("/rec-1.mp3");
    QCOMPARE(recordingPath, dataFolder() + QStringLiteral("/Recordings/ZavoriviRecording_rec-1.mp3"));

    // For "null", storedPath stays a default, null variant, so the planted row gets SQL NULL.
    QVariant storedPath;
    if (stored == QLatin1String("recording"))
        storedPath = recordingPath;
    else if (stored == QLatin1String("empty"))
        storedPath = QStringLiteral("");
    QVERIFY(plant(kAlice, uid, 0, 0, 10, storedPath));
    if (fileAt == QLatin1String("recording"))
        QVERIFY(writeFile(recordingPath, QByteArray(bytes, 'x')));
    else if (fileAt == QLatin1String("old-style"))
        QVERIFY(writeFile(oldStylePath, QByteArray(bytes, 'x')));
    else if (fileAt == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(recordingPath));
    const QString expected = resolved == QLatin1String("recording") ? recordingPath : oldStylePath;

    QString filename;
    // A name is resolved in every row, even when no file exists at it.
    QVERIFY(m_manager->broadcastFilename(uid, filename));
    QCOMPARE(filename, expected);
    QCOMPARE(m_manager->broadcastHasRecording(uid), hasRecording);

    QList<QVariantMap> list;
    m_manager->getLocalBroadcasts(list);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().value(QStringLiteral("hasLocalFile")).toBool(), hasLocalFile);
    // The resolved name only when the file is there; the stored value otherwise.
    const QVariant listedPath = list.first().value(QStringLiteral("absolute_path"));
    // When no file is found, only the nullness of the listed path is compared. The resolved name
    // must not be filled in.
    if (hasLocalFile)
        QCOMPARE(listedPath.toString(), expected);
    else
        QCOMPARE(listedPath.isNull(), storedPath.isNull());

    // This only removes the folder made for the "folder" row. Elsewhere the call finds no folder,
    // and its failure is ignored.
    QDir().rmdir(recordingPath);
}

void TestZavoriviManager::deleteBroadcastRemovesFileAndRecord_data()
{
    // With storedPath the record names its recording; without it only the old-style file applies.
    // fileExists decides whether that file is written at all.
    QTest::addColumn<bool>("storedPath");
    QTest::addColumn<bool>("fileExists");

    QTest::newRow("recording") << true << true;
    QTest::newRow("recording without its file") << true << false;
    QTest::newRow("old-style recording") << false << true;
}

void TestZavoriviManager::deleteBroadcastRemovesFileAndRecord()
{
    QFETCH(bool, storedPath);
    QFETCH(bool, fileExists);

    const QString uid = QStringLiteral("gone");
    const QString path = storedPath ? ODZavoriviManager::newRecordingFilename(uid)
                                    : dataFolder() + QStringLiteral("/gone.mp3");
    QVERIFY(plant(kAlice, uid, 0, 0, 10, storedPath ? QVariant(path) : QVariant()));
    // A second record with its own file, which the deletion must leave in place.
    QVERIFY(plant(kAlice, QStringLiteral("stays"), 0, 0, 11, ODZavoriviManager::newRecordingFilename("stays")));
    QVERIFY(writeFile(ODZavoriviManager::newRecordingFilename("stays"), "keep"));
    if (fileExists)
        QVERIFY(writeFile(path, "bytes"));

    m_manager->deleteBroadcast(uid);
    // The file is gone after the call, or was never there.
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(query(QStringLiteral("SELECT uid FROM broadcasts;")), QStringLiteral("stays\n"));
    QVERIFY(QFileInfo::exists(ODZavoriviManager::newRecordingFilename("stays")));

    // Nothing left to delete: nothing happens.
    m_manager->deleteBroadcast(uid);
    QCOMPARE(query(QStringLiteral("SELECT uid FROM broadcasts;")), QStringLiteral("stays\n"));
}

void TestZavoriviManager::uidsNamingOtherFilesAreRefused_data()
{
    QTest::addColumn<QString>("uid");

    // Each of these uids could name a file outside the Recordings folder, reach into another
    // folder, or make the statement text ambiguous. Every one must be refused.
    QTest::newRow("parent folder") << QStringLiteral("../victim");
    QTest::newRow("subfolder") << QStringLiteral("sub/victim");
    // %ROOT% is replaced by the test environment's root before use, making the uid an absolute
    // path.
    QTest::newRow("absolute path") << QStringLiteral("%ROOT%/victim");
    QTest::newRow("backslash") << QStringLiteral("..\\victim");
    QTest::newRow("dots inside") << QStringLiteral("a..b");
    QTest::newRow("NUL") << QStringLiteral("victim") + QChar(0) + QStringLiteral("x");
    // The old-style name would be the hidden file ".mp3".
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("null") << QString();
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("hidden") << QStringLiteral(".victim");
    // Long enough that the file names built from it would be too long for a file name.
    QTest::newRow("300 characters") << QString(300, QLatin1Char('a'));
    QTest::newRow("always-true condition") << QStringLiteral("x' OR '1'='1");
    QTest::newRow("a second statement") << QStringLiteral("b\"; DELETE FROM broadcasts; --");
    QTest::newRow("line break") << QStringLiteral("a\nb");
    QTest::newRow("non-ASCII") << QStringLiteral("ünï-ç-\U0001F600");
}

// A uid from the service ends up in the recording's file name and in the
// old-style name that deleting removes: one that could name a file elsewhere
// is refused, and a record holding one (from elsewhere) is never acted on.
void TestZavoriviManager::uidsNamingOtherFilesAreRefused()
{
    QFETCH(QString, uid);
    uid.replace(QStringLiteral("%ROOT%"), m_environment.root());

    // The refusal must log this warning. Qt Test fails the row if an ignored message never
    // arrives, and the expression matches only the start of the message.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[ODZavoriviManager\\] Refusing the "
                                                                         "broadcast uid ")));
    QVERIFY(!m_manager->createBroadcast(uid, QStringLiteral("t"), QStringLiteral("c"), QStringLiteral("h"), 1,
                                        QStringLiteral("/m"), 48, 0));
    // A refused uid leaves no row in the table and no entry in the Recordings folder.
    QCOMPARE(query(QStringLiteral("SELECT count(*) FROM broadcasts;")), QStringLiteral("0\n"));
    QCOMPARE(QDir(ODZavoriviManager::recordingLocation()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());

    // No file can have these names.
    if (uid.contains(QChar(0)) || uid.size() > 250)
        return;
    // The file that the old-style name of this uid points at.
    const QString victim = QFileInfo(QDir(dataFolder()).filePath(uid + QStringLiteral(".mp3"))).absoluteFilePath();
    QVERIFY(writeFile(victim, "someone else's file"));
    // Entered directly, this record bypasses the uid check, standing in for one written elsewhere.
    QVERIFY(plant(kAlice, uid, 0, 0, 10));

    // The deletion must neither remove the file nor the row, and no other call may resolve a name
    // for this uid or change the record.
    m_manager->deleteBroadcast(uid);
    QVERIFY(QFileInfo::exists(victim));
    QCOMPARE(query(QStringLiteral("SELECT count(*) FROM broadcasts;")), QStringLiteral("1\n"));
    QVERIFY(!m_manager->broadcastHasRecording(uid));
    QString filename;
    QVERIFY(!m_manager->broadcastFilename(uid, filename));
    QVERIFY(!m_manager->updateBroadcastTitle(uid, QStringLiteral("x")));
    QList<QVariantMap> list;
    m_manager->getLocalBroadcasts(list);
    // The record is still listed, but it must not claim the file its name points at.
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().value(QStringLiteral("hasLocalFile")).toBool(), false);
    // Removes the file so later rows do not find it.
    QVERIFY(QFile::remove(victim));
}

void TestZavoriviManager::onlyColumnsCanBeSet_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("column");

    // Each row gives the attribute name, the value, whether it is accepted, and the column checked
    // afterwards. Only plain, settable column names are taken, and identity columns such as
    // user_id, uid and id are refused.
    QTest::newRow("title") << QStringLiteral("title") << QVariant(QStringLiteral("New")) << true << "title";
    QTest::newRow("is_uploaded") << QStringLiteral("is_uploaded") << QVariant(1) << true << "is_uploaded";
    QTest::newRow("quality") << QStringLiteral("quality") << QVariant(7) << true << "quality";
    QTest::newRow("unknown") << QStringLiteral("colour") << QVariant(1) << false << "title";
    QTest::newRow("statement text") << QStringLiteral("title = 'x', user_id") << QVariant(QStringLiteral("bob"))
                                    << false << "user_id";
    QTest::newRow("user_id") << QStringLiteral("user_id") << QVariant(kBob) << false << "user_id";
    QTest::newRow("uid") << QStringLiteral("uid") << QVariant(QStringLiteral("../x")) << false << "uid";
    QTest::newRow("id") << QStringLiteral("id") << QVariant(99) << false << "id";
}

void TestZavoriviManager::onlyColumnsCanBeSet()
{
    QFETCH(QString, attribute);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QFETCH(QString, column);

    QVERIFY(plant(kAlice, QStringLiteral("attr"), 0, 0, 10));
    const QString before = dump();
    QCOMPARE(m_manager->setBroadcastAttribute(QStringLiteral("attr"), attribute, value), accepted);
    if (accepted)
        QCOMPARE(query(QStringLiteral("SELECT %1 FROM broadcasts;").arg(column)), value.toString() + '\n');
    else
        QCOMPARE(dump(), before);
}

// After a crash the record stays live and is offered at each sign-in until
// the user finishes it.
void TestZavoriviManager::liveRecordIsOfferedUntilFinished()
{
    QSqlRecord record;
    // With an empty table nothing is offered, and the record is left untouched.
    QVERIFY(!m_manager->findCurrentLiveBroadcast(record));
    QVERIFY(record.isEmpty());

    // An older finished record sits beside the live one and must not be the one offered.
    QVERIFY(plant(kAlice, QStringLiteral("old finished"), 0, 0, 1));
    QVERIFY(m_manager->createBroadcast(QStringLiteral("crashed"), QStringLiteral("Left live"), QStringLiteral("Talk"),
                                       QStringLiteral("h"), 8000, QStringLiteral("/crashed"), 48, 0));
    QVERIFY(m_manager->findCurrentLiveBroadcast(record));
    QCOMPARE(record.value(QStringLiteral("uid")).toString(), QStringLiteral("crashed"));
    QCOMPARE(record.value(QStringLiteral("port")).toInt(), 8000);
    // The last of the 14 columns, so the record carries the whole row in table order.
    QCOMPARE(record.fieldName(13), QStringLiteral("absolute_path"));

    // Alice's live record is not offered to Bob.
    signIn(kBob);
    QVERIFY(!m_manager->findCurrentLiveBroadcast(record));
    signIn(kAlice);
    QVERIFY(m_manager->markAllBroadcastsAsFinished());
    // The record is cleared so that the emptiness check reflects only this call.
    record = QSqlRecord();
    QVERIFY(!m_manager->findCurrentLiveBroadcast(record));
    QVERIFY(record.isEmpty());
}

void TestZavoriviManager::changesWaitForALockedDatabase_data()
{
    QTest::addColumn<QString>("mode");
    // These are SQLite transaction modes. Per the row names, IMMEDIATE keeps writers out while
    // EXCLUSIVE keeps readers out as well.
    QTest::newRow("writers locked out") << QStringLiteral("IMMEDIATE");
    QTest::newRow("readers locked out too") << QStringLiteral("EXCLUSIVE");
}

// Another program holds the database longer than a statement waits: every
// change made meanwhile reports failure, is kept for the next start as well,
// and is written by itself once the lock goes, in the order made (the
// broadcast finished first, the one created after it stays live). Meanwhile
// the finished broadcast is not offered for recovery.
void TestZavoriviManager::changesWaitForALockedDatabase()
{
    QFETCH(QString, mode);
    // The settings key under which changes that could not be written are kept.
    const QString kept = QStringLiteral("ONDELO_PENDING_RECORD_CHANGES");
    QVERIFY(m_manager->createBroadcast(QStringLiteral("earlier"), QStringLiteral("First"), QStringLiteral("Talk"),
                                       QStringLiteral("h"), 1, QStringLiteral("/earlier"), 48, 0));
    // The lock is taken in the row's mode and held until release.
    ODSqliteLock lock(database(), mode);
    QVERIFY2(lock.acquire(), qPrintable(lock.output()));

    // Each change fails while the lock is held. The finish, the new record and the rename must all
    // be kept, in that order.
    QVERIFY(!m_manager->markAllBroadcastsAsFinished());
    QVERIFY(!m_manager->createBroadcast(QStringLiteral("later"), QStringLiteral("Second"), QStringLiteral("Talk"),
                                        QStringLiteral("h"), 2, QStringLiteral("/later"), 48, 0));
    QVERIFY(!m_manager->updateBroadcastTitle(QStringLiteral("later"), QStringLiteral("Renamed")));
    QSqlRecord record;
    // The database row may still read live, but the kept finish counts, so nothing is offered.
    QVERIFY(!m_manager->findCurrentLiveBroadcast(record));
    QSettings settings;
    const QString stored = settings.value(kept).toString();
    // The kept changes are in the settings now, so a restart could still apply them.
    QVERIFY2(stored.contains(QLatin1String("\"finish\"")) && stored.contains(QLatin1String("Renamed")), qPrintable(stored));
    // Only IMMEDIATE lets the tool read. The row shows that the finish has not reached the
    // database yet.
    if (mode == QLatin1String("IMMEDIATE"))
        QCOMPARE(query(QStringLiteral("SELECT uid, is_live FROM broadcasts;")), QStringLiteral("earlier|1\n"));

    QVERIFY2(lock.release(), qPrintable(lock.output()));
    // QTRY polls for up to 30 s while processing events, which lets the manager write the kept
    // changes once the lock is gone. "earlier" reads finished, and "later" reads live with its new
    // title.
    QTRY_COMPARE_WITH_TIMEOUT(query(QStringLiteral("SELECT uid, title, is_live FROM broadcasts ORDER BY id;")),
                              QStringLiteral("earlier|First|0\nlater|Renamed|1\n"), 30000);
    // sync reloads the settings, so the key's removal by the manager is seen here.
    settings.sync();
    QVERIFY(!settings.contains(kept));
    QVERIFY(m_manager->findCurrentLiveBroadcast(record));
    QCOMPARE(record.value(QStringLiteral("uid")).toString(), QStringLiteral("later"));
}

// A record whose deletion waits for the database is gone for every read:
// not listed, not found, not offered for recovery.
void TestZavoriviManager::keptDeleteReadsAsDone()
{
    // Alice has three records and Bob has one with the same uid as one of hers. Only Alice's
    // "gone" and "live-gone" are to be deleted.
    QVERIFY(plant(kAlice, QStringLiteral("stays"), 0, 0, 10));
    QVERIFY(plant(kAlice, QStringLiteral("gone"), 0, 0, 20));
    QVERIFY(plant(kAlice, QStringLiteral("live-gone"), 1, 1, 30));
    QVERIFY(plant(kBob, QStringLiteral("gone"), 0, 0, 20));
    // The lock is taken in the default mode, and both deletions are kept instead of written.
    ODSqliteLock lock(database());
    QVERIFY2(lock.acquire(), qPrintable(lock.output()));
    m_manager->deleteBroadcast(QStringLiteral("gone"));
    m_manager->deleteBroadcast(QStringLiteral("live-gone"));
    // One kept change per deletion call.
    QCOMPARE(ODZavoriviManager::pendingChangeCount(), 2);

    QList<QVariantMap> listed;
    m_manager->getLocalBroadcasts(listed);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().value(QStringLiteral("uid")).toString(), QStringLiteral("stays"));
    QSqlRecord record;
    QVERIFY(!m_manager->findBroadcast(QStringLiteral("gone"), record));
    QVERIFY(!m_manager->broadcastHasRecording(QStringLiteral("gone")));
    QVERIFY(!m_manager->findCurrentLiveBroadcast(record));
    signIn(kBob);
    // The kept deletion is Alice's, so Bob's record of the same uid is still found.
    QVERIFY(m_manager->findBroadcast(QStringLiteral("gone"), record));
    signIn(kAlice);

    QVERIFY2(lock.release(), qPrintable(lock.output()));
    // After the release both of Alice's deletions reach the database, and Bob's row stays.
    QTRY_COMPARE_WITH_TIMEOUT(query(QStringLiteral("SELECT user_id, uid FROM broadcasts ORDER BY id;")),
                              QStringLiteral("alice|stays\nbob|gone\n"), 30000);
    QCOMPARE(ODZavoriviManager::pendingChangeCount(), 0);
}

// The database took the kept changes but the settings could not take the
// shorter list: it is stored again before anything else is written, so the
// next start does not replay the finish over a broadcast gone live since.
void TestZavoriviManager::keptListIsStoredAgainFirst()
{
    const QString kept = QStringLiteral("ONDELO_PENDING_RECORD_CHANGES");
    QVERIFY(m_manager->createBroadcast(QStringLiteral("earlier"), QStringLiteral("First"), QStringLiteral("Talk"),
                                       QStringLiteral("h"), 1, QStringLiteral("/earlier"), 48, 0));
    // The path of the settings file. It is read as raw text below so that values cached by
    // QSettings cannot hide what is actually stored.
    const QString conf = QSettings().fileName();
    auto stored = [&conf] {
        QFile file(conf);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("unreadable");
    };
    {
        ODSqliteLock lock(database());
        QVERIFY2(lock.acquire(), qPrintable(lock.output()));
        QVERIFY(!m_manager->markAllBroadcastsAsFinished());
        // The kept finish reached the file while the database was locked.
        QVERIFY2(stored().contains(kept), qPrintable(stored()));

        // The settings file cannot be written while the lock goes: a folder
        // stands in its place.
        QVERIFY(QFile::rename(conf, conf + QStringLiteral(".aside")));
        QVERIFY(QDir().mkdir(conf));
        QVERIFY2(lock.release(), qPrintable(lock.output()));
    }
    // The finish is in the database even though the settings could not be rewritten.
    QTRY_COMPARE_WITH_TIMEOUT(query(QStringLiteral("SELECT is_live FROM broadcasts;")), QStringLiteral("0\n"), 30000);
    // Nothing is pending in memory, but the file still holds the longer list.
    QCOMPARE(ODZavoriviManager::pendingChangeCount(), 0);
    QVERIFY(QDir().rmdir(conf));
    QVERIFY(QFile::rename(conf + QStringLiteral(".aside"), conf));
    // With the old file back, the kept list is still there.
    QVERIFY2(stored().contains(kept), qPrintable(stored()));

    // Before this new live record is written, the shorter list must be stored. Otherwise a next
    // start would replay the finish over "later".
    QVERIFY(m_manager->createBroadcast(QStringLiteral("later"), QStringLiteral("Second"), QStringLiteral("Talk"),
                                       QStringLiteral("h"), 2, QStringLiteral("/later"), 48, 0));
    QVERIFY2(!stored().contains(kept), qPrintable(stored()));
    // "earlier" stays finished and "later" stays live.
    QCOMPARE(query(QStringLiteral("SELECT uid, is_live FROM broadcasts ORDER BY id;")),
             QStringLiteral("earlier|0\nlater|1\n"));
}

// Signed out, the user id is empty: such records are found again while
// signed out, and no signed-in user sees them.
void TestZavoriviManager::recordsMadeWhileSignedOut()
{
    // Signing in with a null string stands for being signed out.
    signIn(QString());
    QVERIFY(m_manager->createBroadcast(QStringLiteral("anon"), QStringLiteral("t"), QStringLiteral("c"),
                                       QStringLiteral("h"), 1, QStringLiteral("/m"), 48, 0));
    // The row is stored with an empty user_id, not NULL.
    QCOMPARE(query(QStringLiteral("SELECT count(*) FROM broadcasts WHERE user_id = '';")), QStringLiteral("1\n"));
    QSqlRecord record;
    QVERIFY(m_manager->findBroadcast(QStringLiteral("anon"), record));
    signIn(kAlice);
    QVERIFY(!m_manager->findBroadcast(QStringLiteral("anon"), record));
    // Alice's finish succeeds but does not touch the signed-out record, which stays live.
    QVERIFY(m_manager->markAllBroadcastsAsFinished());
    QCOMPARE(query(QStringLiteral("SELECT is_live FROM broadcasts;")), QStringLiteral("1\n"));
}

void TestZavoriviManager::excludeExistingRecordings()
{
    QList<QVariantMap> list;
    // One uid is the integer 42, to check that uids are compared as text.
    for (const QVariant& uid : {QVariant(QStringLiteral("a")), QVariant(QStringLiteral("b")), QVariant(42),
                                QVariant(QStringLiteral("c"))})
        list << QVariantMap{{QStringLiteral("uid"), uid}};

    // Entries whose uid, as text, is in the set are removed. "c" and 42 go, "x" matches nothing,
    // and "a" and "b" keep their order.
    ODZavoriviManager::excludeExistingRecordings({QStringLiteral("c"), QStringLiteral("42"), QStringLiteral("x")},
                                                 list);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).value(QStringLiteral("uid")).toString(), QStringLiteral("a"));
    QCOMPARE(list.at(1).value(QStringLiteral("uid")).toString(), QStringLiteral("b"));

    // Removing the rest leaves an empty list.
    ODZavoriviManager::excludeExistingRecordings({QStringLiteral("a"), QStringLiteral("b")}, list);
    QVERIFY(list.isEmpty());
}

// The window passes the uids it shows; only the others arrive, newest first,
// as rows and then with the duration of their files, on the manager's thread.
void TestZavoriviManager::loadRecordingsDeliversWhatTheWindowLacks()
{
    // "new" gets a real 3-second audio file and "shown" gets bytes that are not audio.
    const QString shownPath = ODZavoriviManager::newRecordingFilename(QStringLiteral("shown"));
    const QString newPath = ODZavoriviManager::newRecordingFilename(QStringLiteral("new"));
    QVERIFY(odMakeAudioFile(newPath, 3.0));
    QVERIFY(writeFile(shownPath, QByteArray(100, 'x')));
    QVERIFY(plant(kAlice, QStringLiteral("shown"), 0, 0, 30, shownPath));
    QVERIFY(plant(kAlice, QStringLiteral("new"), 0, 1, 20, newPath));
    // The stored path names a file that does not exist.
    QVERIFY(plant(kAlice, QStringLiteral("missing"), 0, 0, 10, dataFolder() + QStringLiteral("/Recordings/gone.mp3")));
    // Bob's record must never be delivered.
    QVERIFY(plant(QStringLiteral("bob"), QStringLiteral("bobs"), 0, 0, 40));

    QSignalSpy loaded(m_manager.get(), &ODZavoriviManager::recordingDataLoaded);
    // "shown" is left out as already displayed. In the deliveries checked below, the flag is true
    // only for the entry whose uid is "missing".
    m_manager->loadRecordings({QStringLiteral("shown")}, QStringLiteral("missing"));
    // Two rows as listed, then the same two with durations, in four signals. The 200 ms wait
    // confirms that no fifth signal follows.
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 4, 30000);
    QTest::qWait(200);
    QCOMPARE(loaded.size(), 4);

    // The rows as listed first, then each with its duration.
    for (int i : {0, 2}) {
        const QVariantMap first = loaded.at(i).at(0).toMap();
        QCOMPARE(first.value(QStringLiteral("uid")).toString(), QStringLiteral("new"));
        QCOMPARE(first.contains(QStringLiteral("durationInSeconds")), i == 2);
        QCOMPARE(loaded.at(i).at(1).toBool(), false);
        const QVariantMap second = loaded.at(i + 1).at(0).toMap();
        QCOMPARE(second.value(QStringLiteral("uid")).toString(), QStringLiteral("missing"));
        QCOMPARE(second.contains(QStringLiteral("durationInSeconds")), i == 2);
        QCOMPARE(second.value(QStringLiteral("hasLocalFile")).toBool(), false);
        QCOMPARE(loaded.at(i + 1).at(1).toBool(), true);
    }
    // The real file gives 3 seconds, and the missing file gives 0.
    QCOMPARE(loaded.at(2).at(0).toMap().value(QStringLiteral("durationInSeconds")).toInt(), 3);
    QCOMPARE(loaded.at(3).at(0).toMap().value(QStringLiteral("durationInSeconds")).toInt(), 0);

    // Everything already shown: a worker still runs, and hands back nothing.
    loaded.clear();
    // With every uid already shown, nothing may arrive within half a second.
    m_manager->loadRecordings({QStringLiteral("shown"), QStringLiteral("new"), QStringLiteral("missing")}, QString());
    QTest::qWait(500);
    QCOMPARE(loaded.size(), 0);
}

void TestZavoriviManager::loadRecordingsDeliversOnlyToItsUser_data()
{
    QTest::addColumn<QString>("signedInMeanwhile");
    QTest::addColumn<int>("delivered");

    // Signed in again: the same user's rows, as listed and with the duration.
    QTest::newRow("the same user") << kAlice << 2;
    QTest::newRow("another user") << QStringLiteral("bob") << 0;
}

// A user signs out and another signs in while the files of the first one's
// listing are still read: nothing of that listing reaches the next user.
void TestZavoriviManager::loadRecordingsDeliversOnlyToItsUser()
{
    QFETCH(QString, signedInMeanwhile);
    QFETCH(int, delivered);
    const QString path = ODZavoriviManager::newRecordingFilename(QStringLiteral("mine"));
    // A 2-second audio file, so a duration delivery follows the listed row.
    QVERIFY(odMakeAudioFile(path, 2.0));
    QVERIFY(plant(kAlice, QStringLiteral("mine"), 0, 0, 10, path));

    ODLogCapture log;
    QSignalSpy loaded(m_manager.get(), &ODZavoriviManager::recordingDataLoaded);
    // Nothing is shown, so Alice's one record is to be delivered.
    m_manager->loadRecordings({}, QString());
    // The maps reach the manager through this thread's event loop, so none
    // has arrived before the sign-in.
    signIn(signedInMeanwhile);
    // Until the worker's end, whichever user is signed in: the listed row
    // arrives before the file is read, and a duration may still follow it.
    QVERIFY(log.waitFor(QStringLiteral("[ZavoriviDataGenerator] Read the durations of 1 listed recordings"), 30000));
    // The worker posted all its maps before it logged its end: once they are
    // delivered, nothing more of it can arrive.
    QCoreApplication::sendPostedEvents();
    // All deliveries that did arrive belong to Alice. With Alice signed in again, the last one
    // carries the 2-second duration.
    QCOMPARE(loaded.size(), delivered);
    for (const QList<QVariant>& arguments : qAsConst(loaded))
        QCOMPARE(arguments.at(0).toMap().value(QStringLiteral("user_id")).toString(), kAlice);
    if (delivered > 0)
        QCOMPARE(loaded.last().at(0).toMap().value(QStringLiteral("durationInSeconds")).toInt(), 2);
}

int main(int argc, char** argv)
{
    // The helper passes the environment to this lambda, which builds the test object that keeps a
    // reference to it.
    return odExecWithApplication(argc, argv, [](const ODTestEnvironment& environment) {
        return std::make_unique<TestZavoriviManager>(environment);
    });
}

#include "tst_zavorivimanager.moc"
