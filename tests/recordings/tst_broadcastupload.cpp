// Uploading a recording: the capped file on its own, then whole uploads
// through the real network stack to a local HTTP server that records every
// part it receives (headers, length, MD5), including the failures a user can
// meet: a server error, a connection cut mid-body, a cancel.

#include "common/odhttpuploadsink.h"
#include "common/odtestfiles.h"
#include "recordingfixtures.h"
#include "recordings/broadcastuploadtask.h"
#include "recordings/uploadmanager.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Every message logged during one test function or data row, since init() clears it; the tests
// look for exact log lines here.
QStringList s_messages;
// Kept so captureMessage can pass each message on and the usual output still appears.
QtMessageHandler s_previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    s_messages.append(message);
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// name is one of "progress", "finished", "error" or "cancelled"; arguments are the signal's
// arguments in order, with the uid always first.
struct Event {
    QString name;
    QVariantList arguments;
};

// Everything the manager reports, in the order it reports it.
class EventLog : public QObject {
public:
    // The log is the context object of each connection, so the lambdas stop being called once the
    // log is destroyed.
    explicit EventLog(UploadManager* manager)
    {
        connect(manager, &UploadManager::uploadProgress, this, [this](QString uid, qlonglong sent, qlonglong total) {
            events.append({ QStringLiteral("progress"), { uid, sent, total } });
        });
        connect(
            manager, &UploadManager::uploadFinished, this, [this](QString uid, QString md5, int seconds, int bytes) {
                events.append({ QStringLiteral("finished"), { uid, md5, seconds, bytes } });
            });
        connect(manager, &UploadManager::uploadError, this, [this](QString uid, QString error, QString technical) {
            events.append({ QStringLiteral("error"), { uid, error, technical } });
        });
        connect(manager, &UploadManager::uploadCancelled, this, [this](QString uid) {
            events.append({ QStringLiteral("cancelled"), { uid } });
        });
    }

    // The reports other than progress, for one uid.
    QList<Event> outcomes(const QString& uid) const
    {
        QList<Event> result;
        for (const Event& event : events) {
            // Every signal puts the uid first, so arguments.value(0) selects one upload's reports.
            if (event.name != QLatin1String("progress") && event.arguments.value(0).toString() == uid)
                result.append(event);
        }
        return result;
    }

    // The names keep the order of emission, so tests can compare the whole sequence, for example
    // error, finished, cancelled.
    QStringList outcomeNames(const QString& uid) const
    {
        QStringList names;
        for (const Event& event : outcomes(uid))
            names.append(event.name);
        return names;
    }

    // Used as a QTRY condition: it turns true at the first finished report for the uid, whether
    // that report is a success or the empty one that follows an error.
    bool hasFinished(const QString& uid) const { return outcomeNames(uid).contains(QStringLiteral("finished")); }

    // Appended in emission order, and read directly by the tests when progress reports matter.
    QList<Event> events;
};

// The sink keeps every request it has seen across all tests, so results are filtered by the path
// the request was sent to.
QList<QJsonObject> requestsTo(ODHttpUploadSink& sink, const QString& path)
{
    QList<QJsonObject> result;
    for (const QJsonObject& request : sink.requests()) {
        if (request.value(QStringLiteral("path")).toString() == path)
            result.append(request);
    }
    return result;
}

// Each header arrives as a two-element JSON array of name and value; turning it into string pairs
// lets QCOMPARE check both names and order.
QList<QStringList> headerList(const QJsonValue& value)
{
    QList<QStringList> headers;
    for (const QJsonValue& header : value.toArray()) {
        const QJsonArray pair = header.toArray();
        headers.append({ pair.at(0).toString(), pair.at(1).toString() });
    }
    return headers;
}

// Keeps the event loop running for a fixed time, so late signals or requests get the chance to
// arrive before a test checks that none came.
void spinFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

class TestBroadcastUpload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void uploadFileStopsAtTheCap_data();
    void uploadFileStopsAtTheCap();

    void uploadsTheCappedRecording_data();
    void uploadsTheCappedRecording();
    void failedTransfersReportAnErrorThenAnEmptyFinish_data();
    void failedTransfersReportAnErrorThenAnEmptyFinish();
    void recordingsThatCannotBeSentFailAtOnce_data();
    void recordingsThatCannotBeSentFailAtOnce();
    void oneUploadPerUidAtATime();
    void quittingDuringAnUploadLeavesNothingBehind();

private:
    QString makeRecording(const QString& kind);
    ODRecordingFileFinder finder();

    QTemporaryDir m_dir;
    ODHttpUploadSink m_sink;
    // Read by the finder at lookup time, so uids inserted after finder() was called are still
    // found.
    QHash<QString, QString> m_recordings; // uid -> file, the library the uploads ask
};

void TestBroadcastUpload::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_sink.start());
    // Installed once for the whole run; captureMessage forwards to the handler it replaces.
    s_previousHandler = qInstallMessageHandler(captureMessage);
}

void TestBroadcastUpload::init()
{
    // init() runs before each data row, so s_messages never holds lines from an earlier row.
    s_messages.clear();
}

ODRecordingFileFinder TestBroadcastUpload::finder()
{
    // An uid missing from m_recordings gives NoRecord and leaves filename untouched.
    return [this](const QString& uid, QString& filename) {
        if (!m_recordings.contains(uid))
            return ODRecordingFileLookup::NoRecord;
        filename = m_recordings.value(uid);
        return ODRecordingFileLookup::Found;
    };
}

// Made once per kind: "mp3-<seconds>s-<kbit/s>k" (a sine tone),
// "data-<bytes>" (not audio), or "id3-<bytes>" (an ID3v2 tag and then silence
// of zeros: TagLib reads it as MP3 at 0 kbit/s).
QString TestBroadcastUpload::makeRecording(const QString& kind)
{
    // Kinds are cached by file name in the temporary folder, so each one is generated at most once
    // per run.
    const QString path = m_dir.filePath(kind + (kind.startsWith(QLatin1String("mp3")) ? ".mp3" : ".bin"));
    if (QFileInfo::exists(path))
        return path;
    // For example "mp3-5.5s-96k" gives "mp3", "5.5s" and "96k"; chopped(1) turns "5.5s" into 5.5
    // seconds, and "96k" is passed as the -b:a value.
    const QStringList pieces = kind.split(QLatin1Char('-'));
    bool made = false;
    if (pieces.at(0) == QLatin1String("mp3")) {
        made = odMakeAudioFile(path, pieces.at(1).chopped(1).toDouble(), {}, QString(), { "-b:a", pieces.at(2) });
    } else if (pieces.at(0) == QLatin1String("id3")) {
        QFile file(path);
        QByteArray content("ID3\x03\x00\x00\x00\x00\x00\x64", 10); // version 2.3, 100 bytes of padding
        // Zeros fill the file out to the size in the kind: "id3-50110" gets 50110 - 10 = 50100
        // zero bytes after the 10-byte header.
        content.append(QByteArray(pieces.at(1).toInt() - content.size(), '\0'));
        made = file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    } else {
        made = odMakeDataFile(path, pieces.at(1).toLongLong());
    }
    // Callers check for an empty path with QVERIFY.
    return made ? path : QString();
}

void TestBroadcastUpload::uploadFileStopsAtTheCap_data()
{
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<qint64>("expectedSize");

    // The expected size is the cap clamped to 0..100000: a negative cap gives 0, and a cap past
    // the file gives the file size.
    QTest::newRow("cap 0") << qint64(0) << qint64(0);
    QTest::newRow("cap 1") << qint64(1) << qint64(1);
    QTest::newRow("cap inside the first read buffer") << qint64(1000) << qint64(1000);
    QTest::newRow("cap 48000") << qint64(48000) << qint64(48000);
    QTest::newRow("cap one short of the file") << qint64(99999) << qint64(99999);
    QTest::newRow("cap at the file size") << qint64(100000) << qint64(100000);
    QTest::newRow("cap one past the file") << qint64(100001) << qint64(100000);
    QTest::newRow("cap past 2^32") << qint64(10000000000LL) << qint64(100000);
    QTest::newRow("negative cap") << qint64(-5) << qint64(0);
}

void TestBroadcastUpload::uploadFileStopsAtTheCap()
{
    QFETCH(qint64, cap);
    QFETCH(qint64, expectedSize);

    const QString path = makeRecording(QStringLiteral("data-100000"));
    QVERIFY(!path.isEmpty());
    const QByteArray whole = odReadFile(path);
    const QByteArray expected = whole.left(int(expectedSize));

    // The file on disk is 100000 bytes; the second argument is the cap being tested.
    BroadcastUploadFile file(path, cap);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), expectedSize);

    // The MD5 is taken through the device exactly as the upload does; it
    // must see the cap as the end, not as a failed read.
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData returns false on a read error, so a cap treated as a failure shows up here.
    QVERIFY(hash.addData(&file));
    QCOMPARE(hash.result(), QCryptographicHash::hash(expected, QCryptographicHash::Md5));
    QVERIFY(file.atEnd());

    // Back to the start, then in small odd pieces (which, unlike readAll,
    // do not stop at size()): the same bytes.
    const auto readInPieces = [&file] {
        QByteArray pieces;
        // Stops at the first empty read, which is how the end of data shows in 7-byte reads.
        for (QByteArray piece = file.read(7); !piece.isEmpty(); piece = file.read(7))
            pieces += piece;
        return pieces;
    };
    QVERIFY(file.seek(0));
    QCOMPARE(readInPieces(), expected);

    // From the middle, reads still stop at the cap.
    const qint64 middle = expectedSize / 2;
    // For example a cap of 1000 gives a seek to 500 and expects the last 500 capped bytes.
    QVERIFY(file.seek(middle));
    QCOMPARE(file.readAll(), expected.mid(int(middle)));

    // A network retry starts over with reset().
    QVERIFY(file.reset());
    QCOMPARE(file.readAll(), expected);

    // A seek that fails leaves the position, and the cap, where they were.
    QVERIFY(file.reset());
    const QByteArray head = file.read(middle);
    QCOMPARE(head, expected.left(int(middle)));
    // With cap 0 the middle is 0, so this checks that a failed seek leaves the position at 0 too.
    QVERIFY(!file.seek(-1));
    QCOMPARE(file.pos(), middle);
    QCOMPARE(readInPieces(), expected.mid(int(middle)));
}

void TestBroadcastUpload::uploadsTheCappedRecording_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("maxDuration");
    QTest::addColumn<qint64>("expectedBytes"); // -1: the whole file
    QTest::addColumn<int>("expectedSeconds");
    QTest::addColumn<QString>("bitrateLine");
    // How the server answers once it has the whole body (a route of the sink).
    QTest::addColumn<QString>("answer");

    // The argument is in bits per second, so 128 kbit/s is written as 128000.
    const QString bitrate = QStringLiteral("BroadcastUploadTask::init() mp3 upload bitrate:%1");
    // 128000 bits/s / 8 = 16000 bytes/s, and 3 s of that gives 48000 bytes.
    QTest::newRow("10 s at 128 kbit/s capped at 3 s")
        << "mp3-10s-128k" << 3 << qint64(48000) << 3 << bitrate.arg(128000) << "/ok";
    QTest::newRow("cap longer than the recording")
        << "mp3-10s-128k" << 60 << qint64(-1) << 10 << bitrate.arg(128000) << "/ok";
    // 96000 / 8 = 12000 bytes/s, and the 1 s cap gives 12000 bytes.
    QTest::newRow("96 kbit/s capped at 1 s") << "mp3-5.5s-96k" << 1 << qint64(12000) << 1 << bitrate.arg(96000) << "/ok";
    // At 24000 bytes a second, a 2 s cap gives 48000 of the 200000 bytes, and no seconds are
    // reported.
    QTest::newRow("not audio: 24000 bytes a second") << "data-200000" << 2 << qint64(48000) << 0 << QString() << "/ok";
    // 30000 bytes is under the 48000 that 2 s allows, so the whole file goes.
    QTest::newRow("not audio, shorter than the cap") << "data-30000" << 2 << qint64(-1) << 0 << QString() << "/ok";
    // Taken at its word, 0 kbit/s would cap the upload at nothing.
    QTest::newRow("mp3 that claims 0 kbit/s") << "id3-50110" << 2 << qint64(48000) << 0 << QString() << "/ok";
    // 30110 bytes is under the 48000 bytes of a 2 s cap at the 24000 bytes a second used for the 0
    // kbit/s file, so the whole file goes.
    QTest::newRow("mp3 that claims 0 kbit/s, under the cap")
        << "id3-30110" << 2 << qint64(-1) << 0 << QString() << "/ok";
    // The file is stored whatever the answer's body: reported as a success
    // (not sent again), and the body is not read past the bound.
    QTest::newRow("answer past the bound after the whole body")
        << "mp3-10s-128k" << 3 << qint64(48000) << 3 << bitrate.arg(128000) << "/answer/67108864";
    QTest::newRow("a 2xx answer gzip-compressed all the same")
        << "mp3-10s-128k" << 3 << qint64(48000) << 3 << bitrate.arg(128000) << "/gzip/16777216";
}

void TestBroadcastUpload::uploadsTheCappedRecording()
{
    QFETCH(QString, kind);
    QFETCH(int, maxDuration);
    QFETCH(qint64, expectedBytes);
    QFETCH(int, expectedSeconds);
    QFETCH(QString, bitrateLine);
    QFETCH(QString, answer);

    const QString path = makeRecording(kind);
    QVERIFY(!path.isEmpty());
    // -1 in the data means the whole file, so the file's real size is used from here on.
    if (expectedBytes < 0)
        expectedBytes = QFileInfo(path).size();
    const QString expectedMd5 = odShellMd5OfHead(path, expectedBytes);
    // An MD5 digest is 32 hex characters; this also catches the empty string odShellMd5OfHead
    // returns on failure.
    QCOMPARE(expectedMd5.size(), 32);

    // The data tag makes each row's uid distinct, so rows do not share recordings or reports.
    const QString uid = QStringLiteral("upload-") + QString::fromUtf8(QTest::currentDataTag());
    m_recordings.insert(uid, path);
    UploadManager manager;
    manager.setRecordingFileFinder(finder());
    EventLog log(&manager);

    // The counter makes every route unique across rows, because the sink keeps the requests of
    // earlier rows and requestsTo matches by path.
    static int s_uploads = 0;
    const QString route = QStringLiteral("%1/%2").arg(answer).arg(++s_uploads);
    const QString url = m_sink.url(route);
    // QVariantMap sorts its keys, and upper case sorts before lower case, so the order is Alpha,
    // Zeta, key, success_action_status; the parts are checked in that order below.
    const QVariantMap fields { { "Zeta", "last" }, { "Alpha", "first" },
        { "key", QStringLiteral("ünïcode & \"quotes\"") }, { "success_action_status", 201 } };
    const QVariantMap headers { { "X-Upload-Token", "t0k3n" }, { "Authorization", "OAuth abc" },
        { "X-Amz-Date", "20261212" } };
    manager.upload(uid, url, fields, headers, maxDuration);
    QVERIFY(manager.isUploading(uid));
    // The transfer goes through the real network stack, hence the long timeout.
    QTRY_VERIFY_WITH_TIMEOUT(log.hasFinished(uid), 60000);
    QVERIFY(!manager.isUploading(uid));

    // A single success report, after the progress.
    const QList<Event> outcomes = log.outcomes(uid);
    QCOMPARE(outcomes.size(), 1);
    // Seconds and bytes arrive as int, so expectedBytes is narrowed to compare.
    QCOMPARE(outcomes.at(0).arguments, (QVariantList { uid, expectedMd5, expectedSeconds, int(expectedBytes) }));
    // Finished is the last event, so no progress was reported after it.
    QCOMPARE(log.events.last().name, QStringLiteral("finished"));
    // The network stack ends with a report of 0 of 0, which the window skips.
    Event lastProgress;
    for (const Event& event : log.events) {
        if (event.name == QLatin1String("progress") && event.arguments.at(2).toLongLong() > 0)
            lastProgress = event;
    }
    QCOMPARE(lastProgress.name, QStringLiteral("progress"));
    // The last progress with a non-zero total has sent all of it.
    QCOMPARE(lastProgress.arguments.at(1), lastProgress.arguments.at(2));

    // What the server received.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(m_sink, route).size(), 1, 10000);
    const QJsonObject request = requestsTo(m_sink, route).at(0);
    QVERIFY(request.value("complete").toBool());
    QVERIFY(request.value("multipart_finished").toBool());
    // The progress total is the whole multipart body, not only the file, so it matches the
    // request's content length.
    QCOMPARE(qint64(request.value("content_length").toDouble()), lastProgress.arguments.at(2).toLongLong());

    const QJsonArray parts = request.value("parts").toArray();
    // One text part per field, then the file part.
    QCOMPARE(parts.size(), fields.size() + 1);
    const QStringList keys = fields.keys(); // ascending
    for (int i = 0; i < keys.size(); ++i) {
        const QJsonObject part = parts.at(i).toObject();
        QCOMPARE(headerList(part.value("headers")),
            (QList<QStringList> { { "Content-Disposition", "form-data; name=\"" + keys.at(i) + "\"" },
                { "Content-Type", "text/plain" } }));
        // The int 201 is compared as the bytes "201".
        QCOMPARE(part.value("text").toString().toLatin1(), fields.value(keys.at(i)).toByteArray());
    }
    const QJsonObject filePart = parts.last().toObject();
    QCOMPARE(headerList(filePart.value("headers")),
        (QList<QStringList> {
            { "Content-Type", "audio/mpeg" }, { "Content-Disposition", "form-data; name=\"File\"" } }));
    // The file part holds only the capped bytes, which matches the MD5 taken over the first
    // expectedBytes bytes.
    QCOMPARE(qint64(filePart.value("length").toDouble()), expectedBytes);
    QCOMPARE(filePart.value("md5").toString(), expectedMd5);

    // The request headers asked for, with their values, in ascending key order.
    const QList<QStringList> requestHeaders = headerList(request.value("headers"));
    // indexOf gives -1 for a missing header, which fails the first check against -1; strictly
    // rising indices prove the order Authorization, X-Amz-Date, X-Upload-Token.
    int previousIndex = -1;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        const int index = requestHeaders.indexOf(QStringList { it.key(), it.value().toString() });
        QVERIFY2(index > previousIndex, qPrintable(it.key()));
        previousIndex = index;
    }

    QVERIFY(s_messages.contains("MD5 calculation successful: " + expectedMd5));
    QVERIFY(s_messages.contains("Set a text part: Alpha with first"));
    QVERIFY(s_messages.contains("Calculating MD5 hash of file" + path + "..."));
    QVERIFY(s_messages.contains(QStringLiteral("BroadcastUploadTask::handleUploadFinished() - Sent %1 bytes, all ok, "
                                               "sending success event")
                                    .arg(lastProgress.arguments.at(1).toLongLong())));
    QVERIFY(std::any_of(s_messages.cbegin(), s_messages.cend(), [&url](const QString& line) {
        return line.startsWith("UploadManager::upload() - Will upload to: " + url + " with fields QMap(");
    }));
    if (!bitrateLine.isEmpty())
        QVERIFY(s_messages.contains(bitrateLine));
    else
        QVERIFY(!s_messages.filter("mp3 upload bitrate").size());

    // An answer past the bound was left unread from there on (a compressed
    // one once its inflated bytes passed it); no other was.
    const QRegularExpression stopped(
        QStringLiteral("^BroadcastUploadTask::handleUploadFinished\\(\\) - the answer of %1 is larger than %2 bytes "
                       "\\((\\d+)\\): read no further$")
            .arg(QRegularExpression::escape(url))
            .arg(BroadcastUploadTask::kMaxAnswerBytes));
    // Counts every stop line, whether or not it matches the expected form, so a stray one in an
    // /ok row fails.
    const QStringList stops = s_messages.filter(QStringLiteral(": read no further"));
    if (answer.startsWith(QLatin1String("/answer/")) || answer.startsWith(QLatin1String("/gzip/"))) {
        QCOMPARE(stops.size(), 1);
        const QRegularExpressionMatch match = stopped.match(stops.first());
        QVERIFY2(match.hasMatch(), qPrintable(stops.first()));
        // Well before the end of the answer.
        QVERIFY2(match.captured(1).toLongLong() < answer.section('/', 2, 2).toLongLong(), qPrintable(stops.first()));
    } else {
        QVERIFY2(stops.isEmpty(), qPrintable(stops.join('\n')));
    }
    // A successful upload must never go through the error translation.
    QVERIFY(s_messages.filter(QStringLiteral("translateUploadError")).isEmpty());
}

void TestBroadcastUpload::failedTransfersReportAnErrorThenAnEmptyFinish_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("maxDuration");
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<QString>("technicalPattern");

    // Only 3 s of the 10 s file is sent, so the error reports 48000 as the file size.
    QTest::newRow("server answers 500 after the whole body")
        << "mp3-10s-128k" << 3 << "/status/500" << false << qint64(48000) << "^Error code: \\d+: .+ \\(HTTP 500\\)$";
    // 3600 s at 24000 bytes a second is 86400000 bytes, more than the file, so all 8000000 bytes
    // are meant to be sent.
    QTest::newRow("connection cut mid-body")
        << "data-8000000" << 3600 << "/cut/100000" << false << qint64(8000000) << "^Error code: \\d+: .+ \\(HTTP 0\\)$";
    // An answer of any length held in memory would be the server's to choose.
    QTest::newRow("refusal past the bound after the whole body")
        << "mp3-10s-128k" << 3 << "/refuse/4194304" << false << qint64(48000)
        << "^Error code: 5: the answer of http://127\\.0\\.0\\.1:\\d+/refuse/4194304 is larger than 1048576 bytes "
           "\\(\\d+\\): cut off \\(HTTP 500\\)$";
    // 64000000 bytes is under the 86400000 that 3600 s allows, so the full size appears in the
    // error.
    QTest::newRow("cancelled during a throttled upload")
        << "data-64000000" << 3600 << "/slow/262144" << true << qint64(64000000)
        << "^Error code: 5: Operation canceled \\(HTTP 0\\)$";
}

void TestBroadcastUpload::failedTransfersReportAnErrorThenAnEmptyFinish()
{
    QFETCH(QString, kind);
    QFETCH(int, maxDuration);
    QFETCH(QString, route);
    QFETCH(bool, cancel);
    QFETCH(qint64, fileSize);
    QFETCH(QString, technicalPattern);

    const QString path = makeRecording(kind);
    QVERIFY(!path.isEmpty());
    // For example "/status/500" gives the uid "failing-status".
    const QString uid = QStringLiteral("failing-") + route.section('/', 1, 1);
    m_recordings.insert(uid, path);
    UploadManager manager;
    manager.setRecordingFileFinder(finder());
    EventLog log(&manager);

    manager.upload(uid, m_sink.url(route), { { "key", "value" } }, {}, maxDuration);
    if (cancel) {
        // Waiting for bytes actually sent makes the cancel land in the middle of the body.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(log.events.cbegin(), log.events.cend(),
                                     [](const Event& event) {
                                         return event.name == QLatin1String("progress")
                                             && event.arguments.at(1).toLongLong() > 0;
                                     }),
            60000);
        manager.cancelUpload(uid);
        // Everything was reported before cancelUpload returned.
        QCOMPARE(log.outcomeNames(uid), (QStringList { "error", "finished", "cancelled" }));
    }
    QTRY_VERIFY_WITH_TIMEOUT(log.hasFinished(uid), 120000);
    // Gives any late or repeated report time to arrive before the sequence is checked.
    spinFor(300);
    QVERIFY(!manager.isUploading(uid));

    const QList<Event> outcomes = log.outcomes(uid);
    // Printed so a failing row shows what was reported.
    for (const Event& event : outcomes)
        qInfo() << event.name << event.arguments;
    QCOMPARE(log.outcomeNames(uid),
        (cancel ? QStringList { "error", "finished", "cancelled" } : QStringList { "error", "finished" }));
    // outcomeNames has been checked, so the error is first and its arguments are uid, message and
    // technical text.
    const QVariantList error = outcomes.at(0).arguments;
    const QRegularExpression message(
        QStringLiteral("^The file could not be uploaded in full to your zavorivi\\. \\(Sent \\d+ of %1 bytes\\)$")
            .arg(fileSize));
    QVERIFY2(message.match(error.at(1).toString()).hasMatch(), qPrintable(error.at(1).toString()));
    QVERIFY2(QRegularExpression(technicalPattern).match(error.at(2).toString()).hasMatch(),
        qPrintable(error.at(2).toString()));
    // After an error the finished report carries no MD5, no seconds and no bytes.
    QCOMPARE(outcomes.at(1).arguments, (QVariantList { uid, QString(), 0, 0 }));

    // The server saw the attempt; a cut or cancelled body never arrived whole,
    // a refused one did. Qt may also have opened a connection it gave up on
    // before the body (a kept-alive one the server had closed) and sent the
    // request again on a new one: such an attempt carries no body at all.
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(m_sink, route).isEmpty(), 30000);
    // Only these routes let the body finish before answering; cut and slow routes never get a
    // whole body.
    const bool answeredAfterTheWholeBody = route.startsWith("/status/") || route.startsWith("/refuse/");
    int whole = 0;
    for (const QJsonObject& request : requestsTo(m_sink, route)) {
        // Used only as the failure message, shortened to 2000 bytes.
        const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact).left(2000);
        if (request.value("complete").toBool())
            ++whole;
        else if (answeredAfterTheWholeBody)
            QVERIFY2(request.value("received").toInt() == 0, text.constData());
    }
    // A cut or cancelled body must never be recorded as complete; a body answered by the server
    // must be complete exactly once.
    QCOMPARE(whole, answeredAfterTheWholeBody ? 1 : 0);
    QVERIFY(!s_messages.filter("BroadcastUploadTask::translateUploadError() - Response body ").isEmpty());
    if (route.startsWith("/status/"))
        QVERIFY(s_messages.contains("BroadcastUploadTask::translateUploadError() - Response body server failure"));
}

void TestBroadcastUpload::recordingsThatCannotBeSentFailAtOnce_data()
{
    QTest::addColumn<bool>("withLibrary");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("file"); // relative to the test folder
    QTest::addColumn<QString>("expectedLine");

    QTest::newRow("no recordings library") << false << "any"
                                           << ""
                                           << "UploadingBroadcast::init() - zavorivi not initialized properly";
    QTest::newRow("no recording with that uid")
        << true << "nope"
        << ""
        << "BroadcastUploadTask::init() - Trying to upload an unexisting broadcast (nope)";
    QTest::newRow("recording file missing") << true << "gone"
                                            << "gone.mp3"
                                            << "BroadcastUploadTask::init() - Error opening broadcast file '%1'";
    QTest::newRow("recording path is a folder") << true << "folder"
                                                << "folder"
                                                << "BroadcastUploadTask::init() - Error opening broadcast file '%1'";
}

void TestBroadcastUpload::recordingsThatCannotBeSentFailAtOnce()
{
    QFETCH(bool, withLibrary);
    QFETCH(QString, uid);
    QFETCH(QString, file);
    QFETCH(QString, expectedLine);

    // An empty file column leaves the uid out of the library, so the lookup gives NoRecord.
    if (!file.isEmpty()) {
        const QString path = m_dir.filePath(file);
        // A folder exists at the path but cannot be opened as a recording.
        if (file == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        m_recordings.insert(uid, path);
        expectedLine = expectedLine.arg(path);
    }
    UploadManager manager;
    if (withLibrary)
        manager.setRecordingFileFinder(finder());
    EventLog log(&manager);
    // The sink keeps requests from earlier tests, so only the growth after this point is checked.
    const int requestsBefore = m_sink.requests().size();

    // No row ever reaches this route; it is only there to be a valid URL.
    const QString route = QStringLiteral("/ok/never");
    manager.upload(uid, m_sink.url(route), { { "key", "value" } }, {}, 60);

    // Reported before upload() returns, and nothing was sent.
    QCOMPARE(log.events.size(), 2);
    QCOMPARE(log.events.at(0).name, QStringLiteral("error"));
    QCOMPARE(log.events.at(0).arguments,
        (QVariantList {
            uid, QStringLiteral("Internal error"), QStringLiteral("BroadcastUploadTask not initialized") }));
    QCOMPARE(log.events.at(1).name, QStringLiteral("finished"));
    QCOMPARE(log.events.at(1).arguments, (QVariantList { uid, QString(), 0, 0 }));
    QVERIFY(!manager.isUploading(uid));
    QVERIFY2(s_messages.contains(expectedLine), qPrintable(s_messages.join('\n')));
    QVERIFY(s_messages.contains("UploadManager::upload() - Failed to init for uploading of broadcast(" + uid + ")"));
    // Lets any request or late report show up before checking that none came.
    spinFor(200);
    QCOMPARE(m_sink.requests().size(), requestsBefore);
    QCOMPARE(log.events.size(), 2);
}

void TestBroadcastUpload::oneUploadPerUidAtATime()
{
    const QString path = makeRecording(QStringLiteral("mp3-10s-128k"));
    QVERIFY(!path.isEmpty());
    m_recordings.insert(QStringLiteral("twice"), path);
    m_recordings.insert(QStringLiteral("beside"), path);
    UploadManager manager;
    manager.setRecordingFileFinder(finder());
    EventLog log(&manager);

    // About half a second at the server's pace.
    const QString slowRoute = QStringLiteral("/slow/100000");
    manager.upload(QStringLiteral("twice"), m_sink.url(slowRoute), {}, {}, 3);
    // The uid is still uploading, so this call is ignored and /ok/second must never be hit.
    manager.upload(QStringLiteral("twice"), m_sink.url(QStringLiteral("/ok/second")), {}, {}, 60);
    QVERIFY(s_messages.contains(
        "UploadManager::upload() - Trying to upload a broadcast already uploading (twice), ignoring"));
    // Another recording uploads beside it, and an unknown uid cancels nothing.
    manager.upload(QStringLiteral("beside"), m_sink.url(QStringLiteral("/ok/beside")), {}, {}, 3);
    // Cancelling an uid with no upload adds no report, as checked below.
    manager.cancelUpload(QStringLiteral("unknown"));

    // Both uploads run at the same time; neither has to wait for the other to finish.
    QTRY_VERIFY_WITH_TIMEOUT(log.hasFinished("twice") && log.hasFinished("beside"), 60000);
    // Gives a late report for "twice" the chance to arrive, which the check below would then
    // catch.
    spinFor(300);
    QCOMPARE(log.outcomeNames("twice"), QStringList { "finished" });
    // 3 s at 128 kbit/s is 48000 bytes: the first, slow request won, not the ignored 60 s one.
    QCOMPARE(log.outcomes("twice").at(0).arguments.at(3).toInt(), 48000);
    QCOMPARE(log.outcomeNames("beside"), QStringList { "finished" });
    QCOMPARE(log.outcomeNames("unknown"), QStringList {});
    QCOMPARE(requestsTo(m_sink, slowRoute).size(), 1);
    QCOMPARE(requestsTo(m_sink, "/ok/second").size(), 0);

    // Once finished, the same recording can be sent again.
    manager.upload(QStringLiteral("twice"), m_sink.url(QStringLiteral("/ok/again")), {}, {}, 3);
    QTRY_COMPARE_WITH_TIMEOUT(log.outcomeNames("twice"), (QStringList { "finished", "finished" }), 60000);
    // The same file and cap give the same MD5, seconds and bytes.
    QCOMPARE(log.outcomes("twice").at(1).arguments, log.outcomes("twice").at(0).arguments);
}

void TestBroadcastUpload::quittingDuringAnUploadLeavesNothingBehind()
{
    // 64000000 bytes on a throttled route is far too much to finish before the manager is
    // destroyed.
    const QString path = makeRecording(QStringLiteral("data-64000000"));
    QVERIFY(!path.isEmpty());
    m_recordings.insert(QStringLiteral("quit"), path);
    // Held by a pointer so it can be destroyed in the middle of a transfer.
    auto manager = std::make_unique<UploadManager>();
    manager->setRecordingFileFinder(finder());
    EventLog log(manager.get());

    const QString route = QStringLiteral("/slow/262144/quit");
    manager->upload(QStringLiteral("quit"), m_sink.url(route), {}, {}, 3600);
    // Any report, usually progress, shows the transfer has started.
    QTRY_VERIFY_WITH_TIMEOUT(!log.events.isEmpty(), 60000);
    // Destroying the manager also drops the log's connections to it, so no more events are
    // recorded.
    manager.reset();
    spinFor(500);
    // The transfer stopped with the manager: the server saw an unfinished body.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(m_sink, route).size(), 1, 60000);
    QVERIFY(!requestsTo(m_sink, route).at(0).value("complete").toBool());
}

// Runs without a GUI, using a QCoreApplication for the event loop the network stack needs.
QTEST_GUILESS_MAIN(TestBroadcastUpload)
#include "tst_broadcastupload.moc"
