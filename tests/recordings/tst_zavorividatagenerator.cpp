// Recording durations computed on the worker thread: TagLib's whole seconds
// against ffprobe for files made here, and the maps handed back in list order
// with the insert-top flag.

#include "recordingfixtures.h"
#include "recordings/zavorividatagenerator.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

struct Delivery {
    QVariantMap broadcast;
    bool insertTop;
    bool onReceiverThread;
};

QVariantMap broadcastMap(const QString& uid, const QString& path)
{
    return QVariantMap { { QStringLiteral("uid"), uid }, { QStringLiteral("absolute_path"), path },
        { QStringLiteral("title"), QStringLiteral("Title of ") + uid },
        { QStringLiteral("hasLocalFile"), QFileInfo(path).isFile() }, { QStringLiteral("is_live"), 0 } };
}

} // namespace

class TestZavoriviDataGenerator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void durationsMatchFfprobe_data();
    void durationsMatchFfprobe();
    void unreadableFilesLastZeroSeconds_data();
    void unreadableFilesLastZeroSeconds();
    void deliversEveryMapInListOrder_data();
    void deliversEveryMapInListOrder();
    void aFileWithALostEndHoldsNoOther();

private:
    // Runs a generator to its end, collecting what reaches this thread.
    // Runs a generator to its end, collecting what reaches this thread: each
    // map twice, as listed and with its duration.
    void runGenerator(const QList<QVariantMap>& broadcasts, const QString& insertTop, QList<Delivery>& deliveries);

    QTemporaryDir m_dir;
};

void TestZavoriviDataGenerator::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestZavoriviDataGenerator::durationsMatchFfprobe_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QStringList>("encoderArguments");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("mp3 128 kbit/s stereo 10.4 s") << 10.4 << QStringList { "-b:a", "128k" } << "cbr128.mp3";
    QTest::newRow("mp3 96 kbit/s as recorded, 61.5 s") << 61.5 << QStringList { "-b:a", "96k" } << "cbr96.mp3";
    QTest::newRow("mp3 VBR 125.6 s") << 125.6 << QStringList { "-q:a", "4" } << "vbr.mp3";
    QTest::newRow("mp3 mono 22050 Hz 2.5 s")
        << 2.5 << QStringList { "-ac", "1", "-ar", "22050", "-b:a", "32k" } << "mono.mp3";
    QTest::newRow("mp3 shorter than a second") << 0.4 << QStringList { "-b:a", "128k" } << "short.mp3";
    QTest::newRow("wav 4.3 s") << 4.3 << QStringList {} << "tone.wav";
    // As the recorder writes them: frames only, no header giving the length.
    QTest::newRow("mp3 without a length header, 61.5 s")
        << 61.5 << QStringList { "-b:a", "192k", "-write_xing", "0" } << "noxing.mp3";
    QTest::newRow("mp3 name with blanks and non-ASCII")
        << 7.5 << QStringList { "-b:a", "128k" } << QString::fromUtf8("Émission du 3 mai.mp3");
}

void TestZavoriviDataGenerator::durationsMatchFfprobe()
{
    QFETCH(double, seconds);
    QFETCH(QStringList, encoderArguments);
    QFETCH(QString, fileName);

    const QString path = m_dir.filePath(fileName);
    QVERIFY(odMakeAudioFile(path, seconds, {}, QString(), encoderArguments));
    const double probed = odProbeDuration(path);
    QVERIFY(probed >= 0);

    const ZavoriviDataGenerator generator({});
    QCOMPARE(generator.generateAudioDuration(path), int(std::floor(probed)));
}

void TestZavoriviDataGenerator::unreadableFilesLastZeroSeconds_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("missing file") << "missing.mp3" << QByteArray();
    QTest::newRow("empty file") << "empty.mp3" << QByteArray("");
    QTest::newRow("text under an mp3 name") << "notes.mp3" << QByteArray("not audio at all\n").repeated(500);
    QTest::newRow("a folder") << "folder.mp3" << QByteArray();
    QTest::newRow("empty path") << "" << QByteArray();
}

void TestZavoriviDataGenerator::unreadableFilesLastZeroSeconds()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);

    QString path;
    if (!fileName.isEmpty()) {
        path = m_dir.filePath(fileName);
        if (fileName == QLatin1String("folder.mp3")) {
            QVERIFY(QDir().mkpath(path));
        } else if (!content.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }
    const ZavoriviDataGenerator generator({});
    QCOMPARE(generator.generateAudioDuration(path), 0);
}

void TestZavoriviDataGenerator::runGenerator(
    const QList<QVariantMap>& broadcasts, const QString& insertTop, QList<Delivery>& deliveries)
{
    ZavoriviDataGenerator generator(broadcasts);
    generator.setInsertTop(insertTop);
    QThread* receiverThread = QThread::currentThread();
    connect(
        &generator, &ZavoriviDataGenerator::recordingDataLoaded, this,
        [&deliveries, receiverThread](QVariantMap broadcast, bool top) {
            deliveries.append({ broadcast, top, QThread::currentThread() == receiverThread });
        },
        Qt::QueuedConnection);
    QSignalSpy finished(&generator, &QThread::finished);
    generator.start(QThread::InheritPriority);
    QVERIFY(generator.wait(120000));
    // Everything it emitted is queued for this thread by now.
    QCoreApplication::processEvents();
    QTRY_COMPARE_WITH_TIMEOUT(deliveries.size(), 2 * broadcasts.size(), 10000);
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 1);
}

void TestZavoriviDataGenerator::deliversEveryMapInListOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("insertTop");
    QTest::addColumn<int>("expectedTopIndex");

    QTest::newRow("empty list") << 0 << QString() << -1;
    QTest::newRow("insert top in the middle") << 5 << QStringLiteral("uid-2") << 2;
    QTest::newRow("insert top first") << 5 << QStringLiteral("uid-0") << 0;
    QTest::newRow("insert top not in the list") << 5 << QStringLiteral("uid-9") << -1;
    QTest::newRow("no insert top") << 5 << QString() << -1;
    QTest::newRow("many maps") << 60 << QStringLiteral("uid-59") << 59;
}

void TestZavoriviDataGenerator::deliversEveryMapInListOrder()
{
    QFETCH(int, count);
    QFETCH(QString, insertTop);
    QFETCH(int, expectedTopIndex);

    // Real recordings of different lengths alternate with missing files, so
    // a slow file cannot be overtaken by a fast one.
    QList<int> expectedSeconds;
    QList<QVariantMap> broadcasts;
    for (int i = 0; i < count; ++i) {
        const QString uid = QStringLiteral("uid-%1").arg(i);
        const QString path = m_dir.filePath(QStringLiteral("list-%1.mp3").arg(i % 4));
        const bool exists = i % 2 == 0;
        if (exists && !QFileInfo::exists(path))
            QVERIFY(odMakeAudioFile(path, 3.5 + (i % 4) * 4, {}, QString(), { "-b:a", "128k" }));
        const QString listedPath = exists ? path : m_dir.filePath(QStringLiteral("gone-%1.mp3").arg(i));
        broadcasts.append(broadcastMap(uid, listedPath));
        expectedSeconds.append(exists ? 3 + (i % 4) * 4 : 0);
    }
    // A map without a uid never counts as the one to place first.
    if (count > 1)
        broadcasts[1].remove(QStringLiteral("uid"));

    QList<Delivery> deliveries;
    runGenerator(broadcasts, insertTop, deliveries);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(deliveries.size(), 2 * count);
    for (int i = 0; i < count; ++i) {
        // The row as listed, then the same with its duration.
        const Delivery& row = deliveries.at(i);
        QVERIFY(row.onReceiverThread);
        QCOMPARE(row.broadcast, broadcasts.at(i));
        QCOMPARE(row.insertTop, i == expectedTopIndex);
        const Delivery& duration = deliveries.at(count + i);
        QVERIFY(duration.onReceiverThread);
        QVariantMap expected = broadcasts.at(i);
        expected.insert(QStringLiteral("durationInSeconds"), expectedSeconds.at(i));
        QCOMPARE(duration.broadcast, expected);
        QCOMPARE(duration.broadcast.value(QStringLiteral("durationInSeconds")).type(), QVariant::Int);
        QCOMPARE(duration.insertTop, i == expectedTopIndex);
    }
}

// A recording whose end a power cut left as gigabytes of zeros (a sparse
// 2 GiB file after a few seconds of frames without a length header): every
// row arrives at once, and the durations of the files listed after it follow
// within seconds instead of a minute. Its own length is not known: it is no
// empty fragment.
void TestZavoriviDataGenerator::aFileWithALostEndHoldsNoOther()
{
    const QString lostEnd = m_dir.filePath(QStringLiteral("lost-end.mp3"));
    QVERIFY(odMakeAudioFile(lostEnd, 3.5, {}, QString(), { "-b:a", "192k", "-write_xing", "0" }));
    {
        QFile file(lostEnd);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(qint64(2) << 30));
    }
    QList<QVariantMap> broadcasts { broadcastMap(QStringLiteral("lost-end"), lostEnd) };
    for (int i = 0; i < 3; ++i) {
        const QString path = m_dir.filePath(QStringLiteral("ordinary-%1.mp3").arg(i));
        QVERIFY(odMakeAudioFile(path, 4.5 + i, {}, QString(), { "-b:a", "192k", "-write_xing", "0" }));
        broadcasts.append(broadcastMap(QStringLiteral("ordinary-%1").arg(i), path));
    }

    ZavoriviDataGenerator generator(broadcasts);
    QList<QVariantMap> delivered;
    connect(&generator, &ZavoriviDataGenerator::recordingDataLoaded, this,
            [&delivered](QVariantMap broadcast, bool) { delivered.append(broadcast); }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    generator.start(QThread::InheritPriority);
    // A failed check returns early: the thread must still end before it goes.
    const auto joinAtEnd = qScopeGuard([&generator] { generator.wait(); });
    QTRY_VERIFY_WITH_TIMEOUT(delivered.size() >= 4, 3000);
    for (int i = 0; i < 4; ++i)
        QVERIFY(!delivered.at(i).contains(QStringLiteral("durationInSeconds")));
    QTRY_VERIFY_WITH_TIMEOUT(delivered.size() == 8, 15000);
    qInfo() << "every duration read after" << clock.elapsed() << "ms";
    QVERIFY(generator.wait(5000));
    QCOMPARE(delivered.at(4).value(QStringLiteral("durationInSeconds")), QVariant(ZavoriviDataGenerator::kUnknownDuration));
    for (int i = 1; i < 4; ++i)
        QCOMPARE(delivered.at(4 + i).value(QStringLiteral("durationInSeconds")).toInt(), 4 + i - 1);
}

QTEST_GUILESS_MAIN(TestZavoriviDataGenerator)
#include "tst_zavorividatagenerator.moc"
