// The MP3 encoder in process: one `encoded` per call with the bytes at the
// start of the output buffer, long calls in slices (each emitted on its own,
// the call's count their total), and the options it refuses. Bit rates and sound are
// judged by ffprobe and ffmpeg in tst_odencode.

#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "engine/encoders/mp3lameencoder.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Emission {
    // The emitted pointer is kept alongside the copy, so the test can check where in the encoder's
    // buffer the output began.
    const unsigned char* data;
    QByteArray bytes;
};

class Collector
{
public:
    explicit Collector(IEncoder* encoder)
    {
        // As with the AAC collector, the lambda runs during the emitting call and copies the bytes
        // at once.
        QObject::connect(encoder, &IEncoder::encoded, [this](unsigned char* data, unsigned long size) {
            emissions.append({data, QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size))});
        });
    }
    QByteArray joined() const
    {
        QByteArray all;
        for (const Emission& emission : emissions)
            all += emission.bytes;
        return all;
    }
    QList<Emission> emissions;
};

} // namespace

class TestMP3LameEncoder : public QObject
{
    Q_OBJECT

private slots:
    void oneSignalPerCallFromTheBufferStart();
    void shortCallIsHeldBack();
    void longCallsAreEncodedInSlices_data();
    void longCallsAreEncodedInSlices();
    void refusesOptions_data();
    void refusesOptions();
    void recordingRateWins_data();
    void recordingRateWins();
};

// A call of at most one slice: one emission, whose size is the call's count.
void TestMP3LameEncoder::oneSignalPerCallFromTheBufferStart()
{
    MP3LameEncoder encoder;
    // `disk_recorder_bps` sets the rate used here, 192000.
    QVERIFY(encoder.setEncoderOptions({{"disk_recorder_bps", 192000}}));
    Collector collector(&encoder);
    const QByteArray tone = odToneS16(2.0, 1000, 1000);
    const auto* samples = reinterpret_cast<const short*>(tone.constData());
    const int frames = tone.size() / 4;
    int producingCalls = 0;
    // 2048-frame calls stay well under the 32768-frame slice, so each call can emit at most once.
    for (int at = 0; at < frames; at += 2048) {
        const int before = collector.emissions.size();
        const int result = encoder.encode(samples + 2 * at, std::min(2048, frames - at));
        QVERIFY(result >= 0);
        // A call that returns 0 must emit nothing.
        if (result == 0) {
            QCOMPARE(collector.emissions.size(), before);
            continue;
        }
        ++producingCalls;
        QCOMPARE(collector.emissions.size(), before + 1);
        const Emission& emission = collector.emissions.last();
        // The emitted data begins at the start of encodedAudio() for every emission.
        QCOMPARE(emission.data, encoder.encodedAudio());
        QCOMPARE(emission.bytes.size(), result);
    }
    // Two seconds is 88200 frames, or 44 calls, so more than 21 of them must produce output.
    QVERIFY(producingCalls > frames / 2048 / 2);
}

void TestMP3LameEncoder::shortCallIsHeldBack()
{
    MP3LameEncoder encoder;
    QVERIFY(encoder.initialize());
    Collector collector(&encoder);
    const QByteArray tone = odToneS16(0.1, 1000, 1000);
    const auto* samples = reinterpret_cast<const short*>(tone.constData());
    // The first call may hand out the stream's leading information frame;
    // after it, 100 frames make no MP3 frame yet and nothing is emitted.
    const int first = encoder.encode(samples, 100);
    QVERIFY(first >= 0);
    QCOMPARE(collector.emissions.size(), first > 0 ? 1 : 0);
    const int emittedBefore = collector.emissions.size();
    // After the first call, another 100 frames complete no MP3 frame and return 0.
    QCOMPARE(encoder.encode(samples + 200, 100), 0);
    QCOMPARE(encoder.process(samples, 0), 0);
    QCOMPARE(collector.emissions.size(), emittedBefore);
}

void TestMP3LameEncoder::longCallsAreEncodedInSlices_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("maxEmissions");

    // 32768 frames fit one slice; one frame more needs a second slice.
    QTest::newRow("exactly one slice") << 32768 << 1;
    QTest::newRow("one frame over") << 32769 << 2;
    QTest::newRow("40000 frames") << 40000 << 2;
    // 441000 / 32768 is about 13.5, so at most 14 slices.
    QTest::newRow("ten seconds") << 441000 << 14;
}

// More than 32768 frames in one call used to lose everything past them: the
// whole call must reach the file, in order.
void TestMP3LameEncoder::longCallsAreEncodedInSlices()
{
    QFETCH(int, frames);
    QFETCH(int, maxEmissions);

    const QByteArray tone = odToneS16(frames / 44100.0, 1000, 2500);
    // The tone must be exactly `frames` long so that the slice boundaries fall where each row
    // intends.
    QCOMPARE(tone.size(), frames * 4);

    ODLogCapture log;
    MP3LameEncoder encoder;
    QVERIFY(encoder.setEncoderOptions({{"bits_per_second", 128000}}));
    Collector collector(&encoder);
    const int returned = encoder.encode(reinterpret_cast<const short*>(tone.constData()), frames);
    // The call's count equals the total of all the slices' emissions.
    QCOMPARE(returned, collector.joined().size());
    QVERIFY(collector.emissions.size() >= 1);
    QVERIFY(collector.emissions.size() <= maxEmissions);
    // A "will drop" line would mean input past a slice was lost.
    QCOMPARE(log.count(QStringLiteral("will drop"), false), 0);
    // The collector also catches the flush's tail, so the file below ends with it.
    encoder.flush();

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("long.mp3"));
    QVERIFY(odWriteFile(path, collector.joined()));
    const ODMediaRun decoded = odDecodeToS16(path);
    QVERIFY(decoded.ran);
    QCOMPARE(decoded.exitCode, 0);
    QCOMPARE(decoded.errors, QString());
    // ffmpeg trims the encoder delay it reads from LAME's header-less stream
    // only roughly; a frame (1152) either way is still every frame of input.
    const int decodedFrames = decoded.output.size() / 4;
    // The accepted range runs from `frames` up to `frames` + 3456.
    QVERIFY2(decodedFrames >= frames && decodedFrames <= frames + 3 * 1152,
             qPrintable(QStringLiteral("decoded %1 frames of %2").arg(decodedFrames).arg(frames)));
    const double rightHz = odZeroCrossingHz(odMiddleS16(decoded.output, 2), 2, 1, 44100);
    // The right channel must measure within 25 Hz of 2500 Hz, so the slices keep the channels and
    // the order intact.
    QVERIFY2(qAbs(rightHz - 2500.0) < 25.0, qPrintable(QString::number(rightHz)));
}

void TestMP3LameEncoder::refusesOptions_data()
{
    QTest::addColumn<QVariantMap>("options");
    QTest::addColumn<QString>("line");

    QTest::newRow("bit rate text") << QVariantMap{{"bits_per_second", "loud"}} << "Could not set mp3 bitrate";
    // 999 bps is below 1 kbit/s and is refused.
    QTest::newRow("below 1 kbit/s") << QVariantMap{{"bits_per_second", 999}} << "Could not set mp3 bitrate";
    QTest::newRow("negative") << QVariantMap{{"bits_per_second", -128000}} << "Could not set mp3 bitrate";
    // A text recording rate is refused even alongside a valid stream rate, because the recording
    // rate takes precedence.
    QTest::newRow("recording rate text") << QVariantMap{{"disk_recorder_bps", "max"}, {"bits_per_second", 64000}} << "Could not set mp3 bitrate";
    QTest::newRow("quality text") << QVariantMap{{"quality", "best"}} << "Could not set mp3 quality";
    QTest::newRow("scale text") << QVariantMap{{"scale", "twice"}} << "Could not set mp3 scale";
}

void TestMP3LameEncoder::refusesOptions()
{
    QFETCH(QVariantMap, options);
    QFETCH(QString, line);
    // Every failure line the encoder can log; all but the expected one must be absent.
    static const QStringList kFailureLines = {
        "Failed to initialise LAME.", "Could not set mp3 bitrate", "Could not set mp3 quality",
        "Could not set mp3 channel mode", "Could not set mp3 scale", "Could not lame_init_params()"};

    ODLogCapture log;
    MP3LameEncoder encoder;
    QVERIFY(!encoder.setEncoderOptions(options));
    QVERIFY(!encoder.isInitialized());
    for (const QString& failure : kFailureLines)
        QCOMPARE(log.count(failure), failure == line ? 1 : 0);
}

void TestMP3LameEncoder::recordingRateWins_data()
{
    QTest::addColumn<QVariantMap>("options");
    QTest::addColumn<QString>("line");

    // The default rate is 96000.
    QTest::newRow("empty") << QVariantMap() << "[MP3LameEncoder] mp3 bitrate 96000";
    QTest::newRow("stream rate") << QVariantMap{{"bits_per_second", 128000}} << "[MP3LameEncoder] mp3 bitrate 128000";
    // A null stream rate counts as absent.
    QTest::newRow("null stream rate") << QVariantMap{{"bits_per_second", QVariant()}} << "[MP3LameEncoder] mp3 bitrate 96000";
    // The recording rate wins over the stream rate.
    QTest::newRow("recording wins") << QVariantMap{{"disk_recorder_bps", 192000}, {"bits_per_second", 64000}} << "[MP3LameEncoder] mp3 bitrate 192000";
    // A null recording rate still overrides the stream rate, giving 192000.
    QTest::newRow("null recording rate") << QVariantMap{{"disk_recorder_bps", QVariant()}, {"bits_per_second", 64000}} << "[MP3LameEncoder] mp3 bitrate 192000";
    // 64000.0 as a JSON-style double converts to 64000.
    QTest::newRow("JSON number") << QVariantMap{{"bits_per_second", 64000.0}} << "[MP3LameEncoder] mp3 bitrate 64000";
}

void TestMP3LameEncoder::recordingRateWins()
{
    QFETCH(QVariantMap, options);
    QFETCH(QString, line);
    ODLogCapture log;
    MP3LameEncoder encoder;
    QVERIFY(encoder.setEncoderOptions(options));
    QCOMPARE(log.count(line), 1);
}

QTEST_GUILESS_MAIN(TestMP3LameEncoder)
#include "tst_mp3lameencoder.moc"
