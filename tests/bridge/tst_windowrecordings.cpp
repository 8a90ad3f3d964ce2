// The recordings library and the uploads as the scene reaches them through
// the window object, on the real program (od-window) over a database seeded
// with the sqlite3 tool and a local HTTP server taking the uploads.

#include "common/odhttpuploadsink.h"
#include "common/odmediatools.h"
#include "common/odsqlite3.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odwindowscene.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// Directory of the QML scenes, supplied by the build; each test appends its scene file name.
const QString kScenes = QStringLiteral(OD_TEST_SCENES_DIR);

// The broadcasts table's fourteen columns, in the order seed creates them; the offered record must
// carry exactly these keys.
const QStringList kColumns = {
    QStringLiteral("id"),        QStringLiteral("host"),         QStringLiteral("port"),
    QStringLiteral("uid"),       QStringLiteral("mount"),        QStringLiteral("user_id"),
    QStringLiteral("title"),     QStringLiteral("category_name"), QStringLiteral("created_at"),
    QStringLiteral("is_live"),   QStringLiteral("is_uploaded"),  QStringLiteral("bitrate"),
    QStringLiteral("quality"),   QStringLiteral("absolute_path"),
};

// The program's recordings database inside the test's data directory; seed writes it and the tests
// query it after the program exits.
QString databasePath(const ODTestEnvironment& environment)
{
    return environment.applicationDataDir() + QStringLiteral("/ondelo.sqlite");
}

// Two users' broadcasts, as an earlier run that ended unexpectedly left them:
// u1 has one still live (with its recording) and one finished whose file is
// gone; u2 has one still live; u3 has none. u3's playlist holds one track, u1's two.
bool seed(const ODTestEnvironment& environment, QString* recording)
{
    const QString data = environment.applicationDataDir();
    // Recordings must exist before the audio files are made, since the live recording is written
    // inside it.
    if (!QDir().mkpath(data + QStringLiteral("/Recordings")))
        return false;
    *recording = data + QStringLiteral("/Recordings/ZavoriviRecording_b-live-1.mp3");
    // Playlist tracks sit under the environment root, outside the data directory.
    const QString trackA = environment.root() + QStringLiteral("/a.wav");
    const QString trackB = environment.root() + QStringLiteral("/b.wav");
    // Only b-live-1's recording is made, 2 seconds at 64 kbit/s; b-old-1's row names a file that
    // is never created. Any failure makes seed return false, and the calling test fails.
    if (!odMakeAudioFile(*recording, 2.0, {}, QString(), {QStringLiteral("-b:a"), QStringLiteral("64k")})
        || !odMakeAudioFile(trackA, 0.5) || !odMakeAudioFile(trackB, 0.5))
        return false;
    // Playlists are kept per user id: u3 gets trackA, u1 gets both tracks, and u2 gets none.
    if (!odWriteFile(data + QStringLiteral("/playlist_ondelo_user_u3.m3u"), trackA.toUtf8() + '\n')
        || !odWriteFile(data + QStringLiteral("/playlist_ondelo_user_u1.m3u"), (trackA + '\n' + trackB + '\n').toUtf8()))
        return false;

    bool ok = false;
    // %1 is filled with the data directory and %2 with the recording path; b-live-2 stores NULL as
    // its path. The tool's output is ignored and only ok is returned.
    odSqlite3(databasePath(environment),
              QStringLiteral(
                  "CREATE TABLE broadcasts (id INTEGER PRIMARY KEY AUTOINCREMENT, host VARCHAR(256), port INTEGER,"
                  " uid VARCHAR(64), mount VARCHAR(256), user_id VARCHAR(64), title VARCHAR(256),"
                  " category_name VARCHAR(64), created_at INTEGER, is_live INTEGER NOT NULL DEFAULT 1,"
                  " is_uploaded INTEGER NOT NULL DEFAULT 0, bitrate INTEGER NOT NULL DEFAULT 96,"
                  " quality INTEGER NOT NULL DEFAULT 5, absolute_path VARCHAR(1024));"
                  "INSERT INTO broadcasts (host, port, uid, mount, user_id, title, category_name, created_at, is_live,"
                  " is_uploaded, bitrate, quality, absolute_path) VALUES"
                  " ('127.0.0.1', 8000, 'b-old-1', '/old', 'u1', 'Yesterday', 'Talk', 1765400000, 0, 0, 48, 5,"
                  "  '%1/Recordings/ZavoriviRecording_b-old-1.mp3'),"
                  " ('127.0.0.1', 8000, 'b-live-1', '/live', 'u1', 'Night show', 'Music', 1765500000, 1, 0, 60, 0, '%2'),"
                  " ('127.0.0.1', 8001, 'b-live-2', '/other', 'u2', 'Other show', 'News', 1765500500, 1, 0, 48, 5, NULL);")
                  .arg(data, *recording),
              &ok);
    return ok;
}

} // namespace

class TestWindowRecordings : public QObject
{
    Q_OBJECT

private slots:
    void liveBroadcastIsOfferedAtEverySignIn();
    void uploadReportsReachTheScene_data();
    void uploadReportsReachTheScene();
};

// liverecord.qml drives the sign-ins, look-ups and finishing by itself and then quits; the test
// reads its reported events and the database it left behind.
void TestWindowRecordings::liveBroadcastIsOfferedAtEverySignIn()
{
    ODTestEnvironment environment;
    QString recording;
    QVERIFY(seed(environment, &recording));

    // No audio devices or servers are set up, because only the seeded database and playlists
    // matter here.
    ODWindowScene scene(environment.processEnvironment());
    QVERIFY(scene.start(kScenes + QStringLiteral("/liverecord.qml")));
    QVERIFY2(scene.process().waitForFinished(60000), qPrintable(scene.output()));
    QVERIFY2(scene.output().contains(QStringLiteral("Bye bye")), qPrintable(scene.output()));

    const QJsonObject signedOut = scene.events(QStringLiteral("signedOut")).value(0);
    // Before any sign-in, the live look-up reports undefined.
    QCOMPARE(signedOut.value(QStringLiteral("live")).toString(), QStringLiteral("undefined"));
    // A user without a live broadcast is offered nothing.
    const QJsonObject otherUser = scene.events(QStringLiteral("otherUser")).value(0);
    QCOMPARE(otherUser.value(QStringLiteral("offers")).toInt(), 0);
    QCOMPARE(otherUser.value(QStringLiteral("playlistRows")).toInt(), 1);

    // One offer per sign-in while the record is live, also for the same id;
    // none once it was finished.
    const QList<QJsonObject> offers = scene.events(QStringLiteral("offer"));
    // Two offers over three sign-ins: offers in each signedIn report is a running total of 1, 2,
    // 2, so the third sign-in, coming after the second offer's handler finished the record, got
    // none.
    QCOMPARE(offers.size(), 2);
    const QList<QJsonObject> signIns = scene.events(QStringLiteral("signedIn"));
    QCOMPARE(signIns.size(), 3);
    QCOMPARE(signIns.at(0).value(QStringLiteral("offers")).toInt(), 1);
    QCOMPARE(signIns.at(1).value(QStringLiteral("offers")).toInt(), 2);
    QCOMPARE(signIns.at(2).value(QStringLiteral("offers")).toInt(), 2);

    // The first offer comes while the playlist still shows the earlier user's
    // list; by the time the sign-in returns, it shows u1's.
    QCOMPARE(offers.at(0).value(QStringLiteral("playlistRows")).toInt(), 1);
    QCOMPARE(signIns.at(0).value(QStringLiteral("playlistRows")).toInt(), 2);

    // Exactly the record's columns, as the database holds them.
    const QJsonObject info = offers.at(0).value(QStringLiteral("info")).toObject();
    // Both key lists are sorted, so the comparison ignores the order in which the map gives its
    // keys.
    QStringList keys = info.keys();
    QStringList expectedKeys = kColumns;
    keys.sort();
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);
    QCOMPARE(info.value(QStringLiteral("uid")).toString(), QStringLiteral("b-live-1"));
    QCOMPARE(info.value(QStringLiteral("title")).toString(), QStringLiteral("Night show"));
    QCOMPARE(info.value(QStringLiteral("category_name")).toString(), QStringLiteral("Music"));
    QCOMPARE(info.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(info.value(QStringLiteral("port")).toInt(), 8000);
    QCOMPARE(info.value(QStringLiteral("mount")).toString(), QStringLiteral("/live"));
    QCOMPARE(info.value(QStringLiteral("bitrate")).toInt(), 60);
    QCOMPARE(info.value(QStringLiteral("quality")).toInt(), 0);
    QCOMPARE(info.value(QStringLiteral("user_id")).toString(), QStringLiteral("u1"));
    QCOMPARE(info.value(QStringLiteral("is_live")).toInt(), 1);
    // Compared as a double because JSON stores every number that way.
    QCOMPARE(info.value(QStringLiteral("created_at")).toDouble(), 1765500000.0);
    // The path equals the seeded recording, so the map carries the row's stored value unchanged.
    QCOMPARE(info.value(QStringLiteral("absolute_path")).toString(), recording);
    // The look-up gives the same map as the offer.
    QCOMPARE(offers.at(0).value(QStringLiteral("lookedUp")).toObject(), info);

    // Finished and looked up again inside one handler: nothing left live.
    QCOMPARE(offers.at(1).value(QStringLiteral("afterFinishing")).toString(), QStringLiteral("undefined"));

    const QJsonObject recordings = scene.events(QStringLiteral("recordings")).value(0);
    // Of the four cases the scene probed, only the live record with its file counts as a
    // recording.
    QCOMPARE(recordings.value(QStringLiteral("liveWithFile")).toBool(), true);
    QCOMPARE(recordings.value(QStringLiteral("finishedWithoutFile")).toBool(), false);
    QCOMPARE(recordings.value(QStringLiteral("otherUsers")).toBool(), false);
    QCOMPARE(recordings.value(QStringLiteral("unknown")).toBool(), false);

    // Only the signed-in user's records were finished.
    bool ok = false;
    // Read after exit: the scene finished b-live-1, u2's b-live-2 stays live, and b-old-1 was
    // already seeded as finished.
    const QString rows = odSqlite3(databasePath(environment),
                                   QStringLiteral("SELECT uid, is_live FROM broadcasts ORDER BY uid;"), &ok);
    QVERIFY2(ok, qPrintable(rows));
    QCOMPARE(rows, QStringLiteral("b-live-1|0\nb-live-2|1\nb-old-1|0\n"));
}

void TestWindowRecordings::uploadReportsReachTheScene_data()
{
    // path chooses how the local sink answers, cancel adds the cancel argument for the scene, and
    // expectedEvents is the exact order of reports.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("expectedEvents");

    // /ok is accepted, so the only report is uploadFinished.
    QTest::newRow("accepted") << QStringLiteral("/ok") << false << QStringList{QStringLiteral("uploadFinished")};
    // A 500 answer gives an error report followed by an empty finished report.
    QTest::newRow("answered 500") << QStringLiteral("/status/500") << false
                                  << QStringList{QStringLiteral("uploadError"), QStringLiteral("uploadFinished")};
    // The aborted transfer reports its own failure first, inside the cancel.
    QTest::newRow("cancelled") << QStringLiteral("/slow/4000") << true
                               << QStringList{QStringLiteral("uploadProgress"), QStringLiteral("uploadError"),
                                              QStringLiteral("uploadFinished"), QStringLiteral("uploadCancelled")};
}

void TestWindowRecordings::uploadReportsReachTheScene()
{
    // Each row starts from a fresh seed and its own sink, then runs upload.qml with the sink URL
    // for path and, when cancelling, the word cancel.
    QFETCH(QString, path);
    QFETCH(bool, cancel);
    QFETCH(QStringList, expectedEvents);

    ODTestEnvironment environment;
    QString recording;
    QVERIFY(seed(environment, &recording));
    ODHttpUploadSink sink;
    QVERIFY(sink.start());

    ODWindowScene scene(environment.processEnvironment());
    QStringList arguments{sink.url(path)};
    if (cancel)
        arguments << QStringLiteral("cancel");
    QVERIFY(scene.start(kScenes + QStringLiteral("/upload.qml"), arguments));
    QVERIFY2(scene.process().waitForFinished(60000), qPrintable(scene.output()));
    QVERIFY2(scene.output().contains(QStringLiteral("Bye bye")), qPrintable(scene.output()));

    // All reports in arrival order, whatever their event name.
    const QList<QJsonObject> reports = scene.events();
    QStringList events;
    for (const QJsonObject& report : reports) {
        events << report.value(QStringLiteral("event")).toString();
        // Each report names b-live-1, the live record whose recording file was seeded.
        QCOMPARE(report.value(QStringLiteral("uid")).toString(), QStringLiteral("b-live-1"));
    }
    // Compared as one list, so both the order and the count must match.
    QVERIFY2(events == expectedEvents, qPrintable(events.join(QLatin1Char(','))));
    // Polled for up to 10 seconds: the sink must have seen a request in every row, the refused and
    // cancelled ones included.
    QTRY_VERIFY_WITH_TIMEOUT(!sink.requests().isEmpty(), 10000);

    const QJsonObject finished = scene.events(QStringLiteral("uploadFinished")).value(0);
    if (path == QLatin1String("/ok")) {
        // bytes and md5 must match the seeded recording file exactly, and at least one second must
        // be reported.
        QCOMPARE(finished.value(QStringLiteral("bytes")).toInt(), int(QFileInfo(recording).size()));
        QCOMPARE(finished.value(QStringLiteral("md5")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(odReadFile(recording), QCryptographicHash::Md5).toHex()));
        QVERIFY(finished.value(QStringLiteral("seconds")).toInt() >= 1);
    } else {
        // A refused or aborted upload ends with an empty report, right after the error.
        QCOMPARE(finished.value(QStringLiteral("md5")).toString(), QString());
        QCOMPARE(finished.value(QStringLiteral("seconds")).toInt(), 0);
        QCOMPARE(finished.value(QStringLiteral("bytes")).toInt(), 0);
        // The error report must carry a non-empty message.
        const QJsonObject error = scene.events(QStringLiteral("uploadError")).value(0);
        QVERIFY(!error.value(QStringLiteral("error")).toString().isEmpty());
    }
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestWindowRecordings)

#include "tst_windowrecordings.moc"
