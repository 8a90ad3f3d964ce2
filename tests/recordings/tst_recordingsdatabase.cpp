// The recordings database file: its creation and migration, judged by the
// sqlite3 tool. The table is migrated once per process, so every case runs
// this program again as a child in a fresh environment (an application
// object, the GUI thread's manager, then the broadcaster thread's manager
// entering one broadcast), exactly as the program starts.

#include "app/odapplication.h"
#include "common/odsqlite3.h"
#include "common/odtestenvironment.h"
#include "common/odtestprocess.h"
#include "recordings/odzavorivimanager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <csignal>
#include <memory>

namespace {

// main() reads this variable before anything else; runChildIn sets it to "1", so the same binary
// runs runChild once instead of the test cases, in a process of its own where the table has not
// yet been migrated.
const char kChildVariable[] = "OD_RECORDINGS_DATABASE_CHILD";

// PRAGMA table_info without the position: name, type, NOT NULL, default,
// primary key; in the order of a new file.
const QStringList kCompleteTable{
    QStringLiteral("id|INTEGER|0||1"),
    QStringLiteral("host|VARCHAR(256)|0||0"),
    QStringLiteral("port|INTEGER|0||0"),
    QStringLiteral("uid|VARCHAR(64)|0||0"),
    QStringLiteral("mount|VARCHAR(256)|0||0"),
    QStringLiteral("user_id|VARCHAR(64)|0||0"),
    QStringLiteral("title|VARCHAR(256)|0||0"),
    QStringLiteral("category_name|VARCHAR(64)|0||0"),
    QStringLiteral("created_at|INTEGER|0||0"),
    QStringLiteral("is_live|INTEGER|1|1|0"),
    QStringLiteral("is_uploaded|INTEGER|1|0|0"),
    QStringLiteral("bitrate|INTEGER|1|96|0"),
    QStringLiteral("quality|INTEGER|1|5|0"),
    QStringLiteral("absolute_path|VARCHAR(1024)|0||0"),
};

// The table's columns as the tool reports them, in the table's order.
QStringList tableInfo(const QString& database)
{
    // When the tool fails, the whole output comes back as a one-element list, so a failed QCOMPARE
    // against the expected columns shows the tool's error text.
    bool ok = false;
    const QString info = odSqlite3(database, QStringLiteral("PRAGMA table_info(broadcasts);"), &ok);
    if (!ok)
        return {info};
    QStringList columns;
    // section(…, 1) drops the first field, the column's position: "0|id|INTEGER|0||1" becomes
    // "id|INTEGER|0||1", the form kCompleteTable uses.
    for (const QString& line : info.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        columns << line.section(QLatin1Char('|'), 1);
    return columns;
}

// The complete table with the columns of an older layout first: the ones it
// lacked are appended in their own order.
QStringList completeTableAfter(const QStringList& oldColumns)
{
    // Example: {id, host, uid} gives the entries for id, host and uid, then port, mount, user_id
    // and on to absolute_path in kCompleteTable order. A name matches only with its bar, so a
    // column whose name merely begins with another name is not taken.
    QStringList columns;
    for (const QString& name : oldColumns) {
        for (const QString& column : kCompleteTable) {
            if (column.startsWith(name + QLatin1Char('|')))
                columns << column;
        }
    }
    // Each entry taken above is a full kCompleteTable string, so contains() skips it here and no
    // column appears twice.
    for (const QString& column : kCompleteTable) {
        if (!columns.contains(column))
            columns << column;
    }
    return columns;
}

// Listed in kCompleteTable order so that old rows print fields in the same order as the rowsAfter
// expectations, even though migrated tables have the added columns at their end.
const char kAllColumns[] =
    "id, host, port, uid, mount, user_id, title, category_name, created_at, is_live, is_uploaded, bitrate, quality, "
    "absolute_path";

// argc is taken by reference because the application object keeps it for its whole life. The names
// are set first, so settings resolve to ondelo/Ondelo.conf under the config home, the file
// damagedFileIsSetAside prepares.
int runChild(int& argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));
    ODApplication application(argc, argv);
    application.setCurrentUserID(QStringLiteral("u1"));

    // The GUI thread's manager is made first, then the broadcaster thread's, in the order the
    // program starts; migration() expects only one of them to run the table statements.
    auto gui = std::make_unique<ODZavoriviManager>();
    bool created = false;
    // created is written on the worker thread and read only after wait() has returned.
    std::unique_ptr<QThread> engine(QThread::create([&created] {
        ODZavoriviManager manager;
        created = manager.createBroadcast(QStringLiteral("child-uid"), QStringLiteral("Child title"),
                                          QStringLiteral("Music"), QStringLiteral("stream.host"), 8000,
                                          QStringLiteral("/child"), 48, 0);
    }));
    // This name appears in the log line "thread name broadcaster_thread" that migration() looks
    // for.
    engine->setObjectName(QStringLiteral("broadcaster_thread"));
    engine->start();
    engine->wait();
    // Destroying the GUI manager here means whatever it does when it ends happens before the
    // result line is printed.
    gui.reset();

    // The parent checks the output for "child created=true" or "=false". The flush puts the line
    // in the pipe before the process exits.
    std::printf("child created=%s\n", created ? "true" : "false");
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestRecordingsDatabase : public QObject
{
    Q_OBJECT

private slots:
    void migration_data();
    void migration();
    void unusableFile();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void applicationCreatesTheDatabaseAtStart();

private:
    static QString databasePath(const ODTestEnvironment& environment)
    {
        return environment.applicationDataDir() + QStringLiteral("/ondelo.sqlite");
    }
    // Runs the child in the environment; returns its output.
    static QString runChildIn(const ODTestEnvironment& environment);
};

QString TestRecordingsDatabase::runChildIn(const ODTestEnvironment& environment)
{
    // ODLOG=1 is set beside the child marker, so the output carries the log lines the cases search
    // for.
    QProcessEnvironment variables = environment.processEnvironment();
    variables.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    variables.insert(QStringLiteral("ODLOG"), QStringLiteral("1"));
    ODTestProcess child(QStringLiteral("tst_recordingsdatabase"), variables);
    // Each failure message lacks "child created=", so the callers' checks fail and print it
    // together with whatever output there was.
    if (!child.start())
        return QStringLiteral("child did not start");
    if (!child.waitForFinished(120000))
        return QStringLiteral("child did not finish: ") + child.output();
    // A crash or a nonzero exit code counts as failure even if the result line was printed.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QStringLiteral("child failed: ") + child.output();
    return child.output();
}

void TestRecordingsDatabase::migration_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("columnsAfter");
    QTest::addColumn<QStringList>("rowsAfter");

    // An empty layout makes migration() write nothing beforehand, so the child creates the file
    // and there are no old rows.
    QTest::newRow("no file") << QString() << kCompleteTable << QStringList();

    // The oldest layout: the other eleven columns are added, in order, and
    // the rows read the defaults.
    QTest::newRow("id, host and uid only")
        << QStringLiteral("CREATE TABLE broadcasts (id INTEGER PRIMARY KEY AUTOINCREMENT, host VARCHAR(256), "
                          "uid VARCHAR(64));"
                          "INSERT INTO broadcasts (host, uid) VALUES ('old.host', 'old-1'), (NULL, 'it''s old');")
        << completeTableAfter({QStringLiteral("id"), QStringLiteral("host"), QStringLiteral("uid")})
        << QStringList{QStringLiteral("1|old.host||old-1||||||1|0|96|5|"),
                       QStringLiteral("2|||it's old||||||1|0|96|5|")};

    // The version before recordings had stored paths.
    QTest::newRow("all but absolute_path")
        << QStringLiteral("CREATE TABLE broadcasts (id INTEGER PRIMARY KEY AUTOINCREMENT, host VARCHAR(256), "
                          "port INTEGER, uid VARCHAR(64), mount VARCHAR(256), user_id VARCHAR(64), "
                          "title VARCHAR(256), category_name VARCHAR(64), created_at INTEGER, "
                          "is_live INTEGER NOT NULL DEFAULT 1, is_uploaded INTEGER NOT NULL DEFAULT 0, "
                          "bitrate INTEGER NOT NULL DEFAULT 96, quality INTEGER NOT NULL DEFAULT 5);"
                          "INSERT INTO broadcasts VALUES (7, 'h', 8000, 'prev', '/m', 'u1', 'T', 'Talk', "
                          "1600000000, 0, 1, 60, 0);")
        << kCompleteTable
        << QStringList{QStringLiteral("7|h|8000|prev|/m|u1|T|Talk|1600000000|0|1|60|0|")};

    // With absolute_path present, migration() also requires the schema text to be unchanged.
    QTest::newRow("already complete")
        << QStringLiteral("CREATE TABLE broadcasts (id INTEGER PRIMARY KEY AUTOINCREMENT, host VARCHAR(256), "
                          "port INTEGER, uid VARCHAR(64), mount VARCHAR(256), user_id VARCHAR(64), "
                          "title VARCHAR(256), category_name VARCHAR(64), created_at INTEGER, "
                          "is_live INTEGER NOT NULL DEFAULT 1, is_uploaded INTEGER NOT NULL DEFAULT 0, "
                          "bitrate INTEGER NOT NULL DEFAULT 96, quality INTEGER NOT NULL DEFAULT 5, "
                          "absolute_path VARCHAR(1024));"
                          "INSERT INTO broadcasts VALUES (3, 'h', 1, 'done', '/m', 'u2', NULL, NULL, 5, 0, 0, 96, 5, "
                          "'/somewhere/done.mp3');")
        << kCompleteTable
        << QStringList{QStringLiteral("3|h|1|done|/m|u2|||5|0|0|96|5|/somewhere/done.mp3")};
}

void TestRecordingsDatabase::migration()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, columnsAfter);
    QFETCH(QStringList, rowsAfter);

    ODTestEnvironment environment;
    QVERIFY(environment.isValid());
    const QString database = databasePath(environment);
    bool ok = false;
    // The layout script goes through the sqlite3 tool into a fresh data folder; on failure its
    // error text becomes the message.
    if (!layout.isEmpty()) {
        QVERIFY(QDir().mkpath(environment.applicationDataDir()));
        const QString error = odSqlite3(database, layout, &ok);
        QVERIFY2(ok, qPrintable(error));
    }
    // Taken before the child runs, for the unchanged-schema check on a complete layout.
    const QString schemaBefore = odSqlite3(database, QStringLiteral("SELECT sql FROM sqlite_master;"));

    const QString output = runChildIn(environment);
    QVERIFY2(output.contains(QStringLiteral("child created=true")), qPrintable(output));

    // Each statement logged once, in order: the second manager (the
    // broadcaster thread's) ran none.
    QCOMPARE(output.count(QStringLiteral("CREATE TABLE broadcasts (id INTEGER PRIMARY KEY AUTOINCREMENT);")), 1);
    // The counts are the same for every layout: one CREATE with only id and thirteen ALTERs make
    // the fourteen columns of kCompleteTable.
    QCOMPARE(output.count(QStringLiteral("ALTER TABLE broadcasts ADD COLUMN")), 13);
    // The host column's statement comes before absolute_path's; the last one is logged without a
    // semicolon.
    QVERIFY(output.indexOf(QStringLiteral("ADD COLUMN host VARCHAR(256);"))
            < output.indexOf(QStringLiteral("ADD COLUMN absolute_path VARCHAR(1024)\n")));
    // The broadcaster thread's manager still opens the database on its own connection, logged with
    // its thread name.
    QVERIFY2(output.contains(QStringLiteral("Opening SQLITE db at path ") + database
                             + QStringLiteral(", thread name broadcaster_thread")),
             qPrintable(output));

    QCOMPARE(tableInfo(database), columnsAfter);
    QVERIFY(odSqlite3(database, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'broadcasts';"))
                .contains(QStringLiteral("AUTOINCREMENT")));
    // Only the complete layout contains absolute_path; its schema text must come out exactly as it
    // went in.
    if (layout.contains(QStringLiteral("absolute_path")))
        QCOMPARE(odSqlite3(database, QStringLiteral("SELECT sql FROM sqlite_master;")), schemaBefore);

    // The child's own row is left out, and the old rows are ordered by id to match rowsAfter.
    const QString oldRows = odSqlite3(
        database, QStringLiteral("SELECT %1 FROM broadcasts WHERE uid <> 'child-uid' ORDER BY id;").arg(kAllColumns));
    QCOMPARE(oldRows.split(QLatin1Char('\n'), Qt::SkipEmptyParts), rowsAfter);

    // The new record on the migrated table: the details given, the defaults
    // of the columns not given, the recording's path.
    const QString recording = environment.applicationDataDir()
        + QStringLiteral("/Recordings/ZavoriviRecording_child-uid.mp3");
    // host, port, mount, title, category, bitrate 48 and quality 0 come from the call in runChild.
    // is_live 1 and is_uploaded 0 are defaults, and the last field is 1 when created_at lies
    // within 600 s of now.
    QCOMPARE(odSqlite3(database,
                       QStringLiteral("SELECT host, port, mount, user_id, title, category_name, is_live, "
                                      "is_uploaded, bitrate, quality, absolute_path, "
                                      "abs(created_at - strftime('%s','now')) < 600 "
                                      "FROM broadcasts WHERE uid = 'child-uid';")),
             QStringLiteral("stream.host|8000|/child|u1|Child title|Music|1|0|48|0|%1|1\n").arg(recording));
    QVERIFY(QFileInfo(environment.applicationDataDir() + QStringLiteral("/Recordings")).isDir());
}

// A folder where the file belongs is never touched: the program runs on
// without records and says why.
void TestRecordingsDatabase::unusableFile()
{
    ODTestEnvironment environment;
    QVERIFY(environment.isValid());
    const QString database = databasePath(environment);
    // mkpath on the database path itself leaves a folder where the file should be.
    QVERIFY(QDir().mkpath(database));

    const QString output = runChildIn(environment);
    QVERIFY2(output.contains(QStringLiteral("Database open failed (1): error ")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("child created=false")), qPrintable(output));
    // No "kept as" message: a folder is not set aside like a damaged file, and the last two checks
    // prove it stays an empty folder.
    QVERIFY2(!output.contains(QStringLiteral("it is kept as")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("[Warning] experienced SQL error: ")), qPrintable(output));
    QVERIFY(QFileInfo(database).isDir());
    QVERIFY(QDir(database).isEmpty());
}

void TestRecordingsDatabase::damagedFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("damaged");

    QByteArray garbage;
    // Text that is no SQLite file, long enough to span many pages.
    for (int i = 0; i < 512; ++i)
        garbage += QByteArray::number(i * 7919) + "not a database ";
    QTest::newRow("not a database") << garbage;

    // A library that a crash cut in half.
    ODTestEnvironment scratch(QStringLiteral("scratch"));
    const QString path = scratch.root() + QStringLiteral("/whole.sqlite");
    bool ok = false;
    // Two thousand rows of 100-character titles make a file of many pages, so half of it is a
    // valid header followed by missing pages.
    odSqlite3(path,
              QStringLiteral("CREATE TABLE broadcasts (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT);"
                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) "
                             "INSERT INTO broadcasts (title) SELECT printf('%0100d', x) FROM c;"),
              &ok);
    QFile whole(path);
    QVERIFY(ok && whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // Only the first half of the bytes is used as the damaged file.
    QTest::newRow("cut in half") << bytes.left(bytes.size() / 2);
}

// A file that is no database, or that SQLite finds damaged at start, is kept
// byte for byte under a dated name beside it; a new file
// takes its place, gets the changes an earlier run had to keep, and the new
// broadcast; the place it went is there to be told.
void TestRecordingsDatabase::damagedFileIsSetAside()
{
    QFETCH(QByteArray, damaged);

    ODTestEnvironment environment;
    QVERIFY(environment.isValid());
    const QString database = databasePath(environment);
    QVERIFY(QDir().mkpath(environment.applicationDataDir()));
    QFile out(database);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(damaged), qint64(damaged.size()));
    out.close();
    // A broadcast an earlier run could not enter while the file was unreadable.
    QVERIFY(QDir().mkpath(environment.configHome() + QStringLiteral("/ondelo")));
    QFile conf(environment.configHome() + QStringLiteral("/ondelo/Ondelo.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // An INI string holding escaped JSON: one pending "create" change for kept-uid that the new
    // file must receive.
    conf.write("[General]\nONDELO_PENDING_RECORD_CHANGES=\"[{\\\"change\\\":\\\"create\\\",\\\"uid\\\":"
               "\\\"kept-uid\\\",\\\"user_id\\\":\\\"u1\\\",\\\"created_at\\\":1700000000,"
               "\\\"absolute_path\\\":\\\"/r/kept.mp3\\\"}]\"\n");
    conf.close();

    const QString output = runChildIn(environment);
    QVERIFY2(output.contains(QStringLiteral("child created=true")), qPrintable(output));
    const QStringList kept = QDir(environment.applicationDataDir())
                                 .entryList({QStringLiteral("ondelo-damaged-*.sqlite")}, QDir::Files);
    // Exactly one file is set aside, and its name holds the date and a six-digit time.
    QCOMPARE(kept.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^ondelo-damaged-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.sqlite$"))
                 .match(kept.first()).hasMatch(),
             qPrintable(kept.first()));
    const QString keptPath = environment.applicationDataDir() + QLatin1Char('/') + kept.first();
    QVERIFY2(output.contains(QStringLiteral("it is kept as ") + keptPath), qPrintable(output));
    QFile old(keptPath);
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The kept file must match the written bytes exactly.
    QVERIFY(old.readAll() == damaged);

    QCOMPARE(tableInfo(database), kCompleteTable);
    QCOMPARE(odSqlite3(database, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok\n"));
    // kept-uid comes before child-uid: the pending change is written before the new broadcast, and
    // both read the is_live default of 1.
    QCOMPARE(odSqlite3(database, QStringLiteral("SELECT uid, user_id, is_live FROM broadcasts ORDER BY id;")),
             QStringLiteral("kept-uid|u1|1\nchild-uid|u1|1\n"));
    QSettings settings(environment.configHome() + QStringLiteral("/ondelo/Ondelo.conf"), QSettings::IniFormat);
    // Once written, the pending changes are removed from the settings.
    QVERIFY(!settings.contains(QStringLiteral("ONDELO_PENDING_RECORD_CHANGES")));
}

// The program itself makes the GUI thread's manager while it starts, so the
// database exists before the user does anything.
void TestRecordingsDatabase::applicationCreatesTheDatabaseAtStart()
{
    ODTestEnvironment environment;
    QVERIFY(environment.isValid());
    QProcessEnvironment variables = environment.processEnvironment();
    variables.insert(QStringLiteral("ODLOG"), QStringLiteral("1"));
    ODTestProcess program(QStringLiteral("ondelo"), variables);
    QVERIFY(program.start());
    QVERIFY2(program.waitForOutput(QStringLiteral("Launched on main thread ->"), 60000), qPrintable(program.output()));

    const QString output = program.output();
    const QString database = databasePath(environment);
    // The main thread has no object name, so the log line ends "thread name " followed directly by
    // the newline.
    QVERIFY2(output.contains(QStringLiteral("Opening SQLITE db at path ") + database + QStringLiteral(", thread name \n")),
             qPrintable(output));
    // The database is opened before the program reports its launch.
    QVERIFY(output.indexOf(QStringLiteral("Opening SQLITE db")) < output.indexOf(QStringLiteral("Launched on main thread")));
    QCOMPARE(tableInfo(database), kCompleteTable);
    QVERIFY(QFileInfo(environment.applicationDataDir() + QStringLiteral("/Recordings")).isDir());

    // SIGTERM must end the program normally: its farewell line is printed and the exit code is 0.
    QVERIFY(program.signalAndWait(SIGTERM, 60000));
    QVERIFY2(program.output().contains(QStringLiteral("Bye bye")), qPrintable(program.output()));
    QCOMPARE(program.exitCode(), 0);
}

int main(int argc, char** argv)
{
    // The child check comes before any application object is made, because runChild makes its own
    // ODApplication and a process holds only one.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    TestRecordingsDatabase test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordingsdatabase.moc"
