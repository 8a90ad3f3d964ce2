// The in-memory recorder on its own: how much it records, when it starts
// handing frames out, where playback ends, and what reset and playback move.

#include "engine/inmemoryaudiorecorder.h"

#include <QtTest>

#include <vector>

namespace {

// Capacity of the recorder in frames; the rows below expect it to be 250000, since reading 4410
// frames from position 249000 yields only 1000.
constexpr int kFull = InMemoryAudioRecorder::kCapacityFrames;

// Frame f carries (f, -f) modulo 16-bit, so a delivered block shows where it
// came from.
std::vector<short> numberedFrames(int first, int count)
{
    // Each frame is two interleaved shorts, so the buffer is twice the frame count; for example,
    // numberedFrames(0, 3) yields 0, 0, 1, -1, 2, -2. The modulo keeps values inside the 16-bit
    // range, so numbering repeats every 30000 frames.
    std::vector<short> data;
    data.reserve(2 * static_cast<size_t>(count));
    for (int f = first; f < first + count; ++f) {
        data.push_back(short(f % 30000));
        data.push_back(short(-(f % 30000)));
    }
    return data;
}

} // namespace

class TestInMemoryAudioRecorder : public QObject
{
    Q_OBJECT

private slots:
    void recordsUpToItsCapacity_data();
    void recordsUpToItsCapacity();
    void playsOnlyWhenFull_data();
    void playsOnlyWhenFull();
    void resetRestartsTheRecordingButNotThePosition();
};

void TestInMemoryAudioRecorder::recordsUpToItsCapacity_data()
{
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<int>("expectedFrames");

    QTest::newRow("one short write") << QList<int> { 4410 } << 4410;
    QTest::newRow("exactly full") << QList<int> { kFull } << kFull;
    QTest::newRow("300000 at once keeps 250000") << QList<int> { 300000 } << kFull;
    QTest::newRow("a write that crosses the end is cut") << QList<int> { 249000, 4410 } << kFull;
    QTest::newRow("nothing more once full") << QList<int> { kFull, 4410 } << kFull;
    QTest::newRow("empty write") << QList<int> { 0 } << 0;
}

// Consecutive writes continue the numbering through `written`, so the kept data must equal one
// unbroken sequence from frame 0. For the crossing row, 249000 + 4410 frames are offered and only
// the first 250000 survive.
void TestInMemoryAudioRecorder::recordsUpToItsCapacity()
{
    QFETCH(QList<int>, writes);
    QFETCH(int, expectedFrames);

    InMemoryAudioRecorder recorder(nullptr, QStringLiteral("Memory"));
    QCOMPARE(recorder.getDeviceName(), QStringLiteral("Memory"));
    // Before any playback has been set up, the reported buffer size is zero.
    QCOMPARE(recorder.getBufferSizeInFrames(), 0);
    int written = 0;
    for (int frames : writes) {
        const std::vector<short> data = numberedFrames(written, frames);
        recorder.record(data.data(), static_cast<unsigned long>(frames));
        written += frames;
    }
    QCOMPARE(recorder.recordedFrames(), expectedFrames);
    // What was kept is the beginning, in order.
    const std::vector<short> expected = numberedFrames(0, expectedFrames);
    QVERIFY(std::equal(expected.begin(), expected.end(), recorder.recordedData()));
}

void TestInMemoryAudioRecorder::playsOnlyWhenFull_data()
{
    QTest::addColumn<int>("recorded");
    QTest::addColumn<int>("position"); // frames taken before the request
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("expectedDelivered");

    QTest::newRow("not full yet gives nothing") << kFull - 1 << 0 << 4410 << 0;
    QTest::newRow("full from the start") << kFull << 0 << 4410 << 4410;
    QTest::newRow("the end gives what is left") << kFull << 249000 << 4410 << 1000;
    QTest::newRow("at the end gives nothing") << kFull << kFull << 4410 << 0;
    QTest::newRow("asking for nothing") << kFull << 0 << 0 << 0;
}

// A first getData call moves the playback position forward before the request under test. getData
// takes its frame count by reference and lowers it to the number actually delivered.
void TestInMemoryAudioRecorder::playsOnlyWhenFull()
{
    QFETCH(int, recorded);
    QFETCH(int, position);
    QFETCH(int, asked);
    QFETCH(int, expectedDelivered);

    InMemoryAudioRecorder recorder(nullptr, QStringLiteral("Memory"));
    const std::vector<short> data = numberedFrames(0, recorded);
    recorder.record(data.data(), static_cast<unsigned long>(recorded));

    // Room for a whole recording plus one frame, so even a skip of kFull frames fits in one call.
    std::vector<short> out(2 * static_cast<size_t>(kFull) + 2);
    if (position > 0) {
        unsigned long skip = static_cast<unsigned long>(position);
        recorder.getData(out.data(), skip);
        QCOMPARE(int(skip), position);
    }
    unsigned long frames = static_cast<unsigned long>(asked);
    recorder.getData(out.data(), frames);
    QCOMPARE(int(frames), expectedDelivered);
    // The position advances by what was delivered, not by what was asked: 249000 + 1000 = 250000
    // in the end row.
    QCOMPARE(recorder.playbackPosition(), position + expectedDelivered);
    const std::vector<short> expected = numberedFrames(position, expectedDelivered);
    QVERIFY(std::equal(expected.begin(), expected.end(), out.begin()));
}

// Reset empties the recording but leaves the position where playback stopped, so a fresh full
// recording stays silent. Only playback() moves the position back to the start.
void TestInMemoryAudioRecorder::resetRestartsTheRecordingButNotThePosition()
{
    InMemoryAudioRecorder recorder(nullptr, QStringLiteral("Memory"));
    const std::vector<short> first = numberedFrames(0, kFull);
    recorder.record(first.data(), kFull);
    std::vector<short> out(2 * static_cast<size_t>(kFull));
    unsigned long frames = kFull;
    recorder.getData(out.data(), frames);
    QCOMPARE(recorder.playbackPosition(), kFull);

    recorder.reset();
    QCOMPARE(recorder.recordedFrames(), 0);
    QCOMPARE(recorder.playbackPosition(), kFull);
    // Numbered from 1000, so delivered frames cannot be mistaken for the first recording.
    const std::vector<short> second = numberedFrames(1000, kFull);
    recorder.record(second.data(), kFull);
    frames = 4410;
    recorder.getData(out.data(), frames);
    QCOMPARE(frames, 0ul); // silent until rewound

    recorder.playback();
    frames = 4410;
    recorder.getData(out.data(), frames);
    QCOMPARE(frames, 4410ul);
    QVERIFY(std::equal(second.begin(), second.begin() + 2 * 4410, out.begin()));
}

// Builds main with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestInMemoryAudioRecorder)

#include "tst_inmemoryaudiorecorder.moc"
