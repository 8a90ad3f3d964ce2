// The ring that hands audio between threads: order and content across the
// wrap, oversized writes, reads beyond what is there, and what an overrun
// keeps (the newest data, in order) — alone and under two real threads.

#include "audio/odringbuffer.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <numeric>
#include <vector>

namespace {

QStringList s_overrunLines;

// The overrun lines logged while `work` runs.
QStringList overrunLinesDuring(const std::function<void()>& work)
{
    s_overrunLines.clear();
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.startsWith(QLatin1String("Warning: RingBuffer overrun")))
            s_overrunLines.append(text);
    });
    work();
    qInstallMessageHandler(previous);
    return s_overrunLines;
}

std::vector<short> sequence(int count, short first)
{
    std::vector<short> values(static_cast<size_t>(count));
    std::iota(values.begin(), values.end(), first);
    return values;
}

} // namespace

class TestRingBuffer : public QObject
{
    Q_OBJECT

private slots:
    void writesAndReadsInOrder_data();
    void writesAndReadsInOrder();
    void oversizedWriteIsTruncated();
    void overrunKeepsTheNewestInOrder_data();
    void overrunKeepsTheNewestInOrder();
    void overrunIsLoggedOncePerEpisodeWithItsCost();
    void clearForgetsEverything();
    void byteRing();
    void invalidRingRefusesQuietly();
    void producerAndConsumerThreads();
};

void TestRingBuffer::writesAndReadsInOrder_data()
{
    QTest::addColumn<int>("sizeInBytes");
    QTest::addColumn<QList<int>>("steps"); // > 0: write that many shorts; < 0: read that many
    QTest::addColumn<QList<int>>("expectedReads"); // bytes each read returns

    QTest::newRow("read asks for more than available") << 32 << QList<int> { 3, -10 } << QList<int> { 6 };
    QTest::newRow("read from empty ring") << 32 << QList<int> { -4 } << QList<int> { 0 };
    QTest::newRow("exactly full") << 32 << QList<int> { 16, -16, -1 } << QList<int> { 32, 0 };
    QTest::newRow("wraps around the end") << 32 << QList<int> { 12, -10, 12, -14 } << QList<int> { 20, 28 };
    QTest::newRow("many small steps") << 20 << QList<int> { 3, 4, -5, 3, -4, 6, -7 } << QList<int> { 10, 8, 14 };
}

void TestRingBuffer::writesAndReadsInOrder()
{
    QFETCH(int, sizeInBytes);
    QFETCH(QList<int>, steps);
    QFETCH(QList<int>, expectedReads);

    ODRingBuffer<short> ring(sizeInBytes, false);
    short next = 1;
    short expected = 1;
    QList<int> reads;
    for (int step : steps) {
        if (step > 0) {
            const auto values = sequence(step, next);
            ring.write(values.data(), step * 2);
            next = static_cast<short>(next + step);
        } else {
            std::vector<short> out(static_cast<size_t>(-step), -1);
            const int got = ring.read(out.data(), -step * 2);
            reads.append(got);
            for (int i = 0; i < got / 2; ++i)
                QCOMPARE(out[static_cast<size_t>(i)], expected++);
            for (size_t i = static_cast<size_t>(got / 2); i < out.size(); ++i)
                QCOMPARE(out[i], short(-1)); // nothing written past what was read
        }
    }
    QCOMPARE(reads, expectedReads);
}

void TestRingBuffer::oversizedWriteIsTruncated()
{
    ODRingBuffer<short> ring(524288, true);
    const auto values = sequence(300000, 0);
    QTest::ignoreMessage(QtWarningMsg,
        "Warning: RingBuffer received 600000 bytes of data, but total size of buffer is only 524288 bytes. Data will "
        "be truncated.");
    ring.write(values.data(), 600000);
    QCOMPARE(ring.bytesAvailable(), qint64(524288));

    std::vector<short> out(300000, -1);
    QCOMPARE(ring.read(out.data(), 600000), 524288);
    // The first part of the write is what is kept.
    for (int i = 0; i < 262144; i += 4099)
        QCOMPARE(out[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
    QCOMPARE(out[262143], values[262143]);
}

void TestRingBuffer::overrunKeepsTheNewestInOrder_data()
{
    QTest::addColumn<int>("sizeInBytes");
    QTest::addColumn<int>("readFirst"); // shorts read before the overrunning write
    QTest::addColumn<int>("writeFirst");
    QTest::addColumn<int>("writeSecond");
    QTest::addColumn<short>("firstKept");

    // A 32-byte ring with 4 bytes free given 8 bytes: the two oldest go.
    QTest::newRow("8 bytes into 4 free") << 32 << 0 << 14 << 4 << short(3);
    QTest::newRow("after a partial read") << 32 << 5 << 16 << 10 << short(11);
    QTest::newRow("write of the whole size") << 32 << 0 << 3 << 16 << short(4);
    QTest::newRow("write wraps twice round the reader") << 24 << 7 << 11 << 12 << short(12);
}

void TestRingBuffer::overrunKeepsTheNewestInOrder()
{
    QFETCH(int, sizeInBytes);
    QFETCH(int, readFirst);
    QFETCH(int, writeFirst);
    QFETCH(int, writeSecond);
    QFETCH(short, firstKept);

    ODRingBuffer<short> ring(sizeInBytes, true);
    const auto values = sequence(writeFirst + writeSecond, 1);
    ring.write(values.data(), writeFirst * 2);
    std::vector<short> scratch(static_cast<size_t>(sizeInBytes));
    QCOMPARE(ring.read(scratch.data(), readFirst * 2), readFirst * 2);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Warning: RingBuffer overrun"));
    ring.write(values.data() + writeFirst, writeSecond * 2);
    // The ring holds at most its size; what was lost is counted.
    QCOMPARE(ring.bytesAvailable(), qint64(sizeInBytes));
    QCOMPARE(ring.freeSpaceInBytes(), 0);
    QCOMPARE(ring.droppedBytes(), qint64((writeFirst - readFirst + writeSecond) * 2 - sizeInBytes));

    // The reader gets the newest data, oldest first, ending with the last value written.
    std::vector<short> out(static_cast<size_t>(sizeInBytes), 0);
    QCOMPARE(ring.read(out.data(), sizeInBytes * 2), sizeInBytes);
    const int kept = sizeInBytes / 2;
    for (int i = 0; i < kept; ++i)
        QCOMPARE(out[static_cast<size_t>(i)], short(firstKept + i));
    QCOMPARE(out[static_cast<size_t>(kept - 1)], short(writeFirst + writeSecond));
    QCOMPARE(ring.bytesAvailable(), qint64(0));
}

void TestRingBuffer::overrunIsLoggedOncePerEpisodeWithItsCost()
{
    const QString began = QStringLiteral("Warning: RingBuffer overrun: the reader fell behind, dropped the oldest 8 "
                                         "bytes of unread data");
    ODRingBuffer<short> ring(32, true);
    const auto values = sequence(16, 1);
    short out[16];
    ring.write(values.data(), 16);

    // A reader that falls behind but still reads between writes, as a
    // monitoring device running slow does: every write drops 8 bytes, and
    // the reads in between must not make each of them a line of its own.
    QCOMPARE(overrunLinesDuring([&] {
        for (int i = 0; i < 100; ++i) {
            ring.write(values.data(), 16);
            QCOMPARE(ring.read(out, 8), 8);
        }
    }),
        QStringList { began });
    QCOMPARE(ring.droppedBytes(), qint64(99 * 8));

    // The reader keeps up again: once a whole ring's worth went through
    // without a loss, the overrun is over and its cost is told.
    QCOMPARE(overrunLinesDuring([&] {
        QCOMPARE(ring.read(out, 32), 24);
        for (int i = 0; i < 3; ++i) {
            ring.write(values.data(), 8);
            QCOMPARE(ring.read(out, 8), 8);
        }
    }),
        QStringList());
    QCOMPARE(overrunLinesDuring([&] { ring.write(values.data(), 8); }),
        QStringList { QStringLiteral("Warning: RingBuffer overrun ended: dropped 792 bytes of unread data in 99 "
                                     "writes") });

    // A reader that has stopped altogether: one line however long it lasts.
    QCOMPARE(overrunLinesDuring([&] {
        ring.write(values.data(), 32);
        for (int i = 0; i < 50; ++i)
            ring.write(values.data(), 8);
    }),
        QStringList { began });
    // Emptying the ring ends the overrun; so does destroying it.
    QCOMPARE(overrunLinesDuring([&] { ring.clear(); }),
        QStringList { QStringLiteral("Warning: RingBuffer overrun ended: dropped 408 bytes of unread data in 51 "
                                     "writes") });
    QCOMPARE(overrunLinesDuring([&] {
        ODRingBuffer<short> abandoned(16, true);
        abandoned.write(values.data(), 12);
        abandoned.write(values.data(), 8);
    }),
        (QStringList { QStringLiteral("Warning: RingBuffer overrun: the reader fell behind, dropped the oldest 4 "
                                      "bytes of unread data"),
            QStringLiteral("Warning: RingBuffer overrun ended: dropped 4 bytes of unread data in 1 writes") }));
}

void TestRingBuffer::clearForgetsEverything()
{
    ODRingBuffer<short> ring(64, true);
    const auto values = sequence(20, 1);
    ring.write(values.data(), 40);
    short out[4];
    ring.read(out, 6);
    ring.clear();
    QCOMPARE(ring.bytesAvailable(), qint64(0));
    QCOMPARE(ring.freeSpaceInBytes(), 64);
    QCOMPARE(ring.read(out, 8), 0);
    ring.write(values.data(), 4);
    QCOMPARE(ring.read(out, 8), 4);
    QCOMPARE(out[0], short(1));
    QCOMPARE(out[1], short(2));
}

void TestRingBuffer::byteRing()
{
    // Odd byte counts work in a ring of bytes.
    ODRingBuffer<unsigned char> ring(10, true);
    const unsigned char data[7] = { 1, 2, 3, 4, 5, 6, 7 };
    ring.write(data, 7);
    unsigned char out[10] = {};
    QCOMPARE(ring.read(out, 3), 3);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Warning: RingBuffer overrun"));
    ring.write(data, 7); // 4 + 7 > 10: byte 4 goes
    QCOMPARE(ring.read(out, 10), 10);
    const unsigned char expected[10] = { 5, 6, 7, 1, 2, 3, 4, 5, 6, 7 };
    QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 10), QByteArray(reinterpret_cast<const char*>(expected), 10));
}

void TestRingBuffer::invalidRingRefusesQuietly()
{
    QTest::ignoreMessage(QtWarningMsg, "Warning: RingBuffer INVALID");
    ODRingBuffer<short> ring(0, true);
    const short data[2] = { 1, 2 };
    QTest::ignoreMessage(QtWarningMsg, "Warning: RingBuffer INVALID: cannot write data");
    ring.write(data, 4);
    short out[2];
    QCOMPARE(ring.read(out, 4), 0);
}

void TestRingBuffer::producerAndConsumerThreads()
{
    // A writer faster than its reader, as stereo frames whose two samples
    // carry a 32-bit counter: every frame the reader sees is whole and newer
    // than the one before, and nothing is lost without being counted.
    ODRingBuffer<short> ring(4096, true);
    std::atomic<bool> done { false };
    constexpr quint32 kFramesPerWrite = 97;
    constexpr quint32 kTotalFrames = 1000000;

    QThread* writer = QThread::create([&] {
        std::vector<short> block(2 * kFramesPerWrite);
        quint32 value = 0;
        while (value < kTotalFrames) {
            for (quint32 i = 0; i < kFramesPerWrite; ++i, ++value) {
                block[2 * i] = static_cast<short>(value >> 16);
                block[2 * i + 1] = static_cast<short>(value & 0xffff);
            }
            ring.write(block.data(), static_cast<int>(block.size() * 2));
        }
        done = true;
    });
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { });
    writer->start();

    std::vector<short> out(2 * 333);
    qint64 last = -1;
    qint64 received = 0;
    bool ordered = true;
    while (!done || ring.bytesAvailable() > 0) {
        const int got = ring.read(out.data(), static_cast<int>(out.size() * 2)) / 4;
        for (int i = 0; i < got; ++i) {
            const qint64 value = (qint64(quint16(out[2 * static_cast<size_t>(i)])) << 16)
                | quint16(out[2 * static_cast<size_t>(i) + 1]);
            if (value <= last)
                ordered = false;
            last = value;
        }
        received += got;
    }
    writer->wait();
    delete writer;
    qInstallMessageHandler(previous);

    const qint64 written = ((kTotalFrames + kFramesPerWrite - 1) / kFramesPerWrite) * kFramesPerWrite;
    QVERIFY(ordered);
    QCOMPARE(last, written - 1); // the newest frame always arrives
    QCOMPARE(received + ring.droppedBytes() / 4, written);
}

QTEST_GUILESS_MAIN(TestRingBuffer)
#include "tst_ringbuffer.moc"
