// The stream's AAC encoder, in process: its framing (one `encoded` per ADTS
// frame, or bare frames), its options and the order in which it refuses
// them. The finished stream is judged by ffprobe in tst_odencode.

#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "engine/encoders/aacfdkencoder.h"

#include <QtTest>

namespace {

struct AdtsHeader {
    bool valid = false;
    int mpegVersionBit = -1;
    int objectType = 0;
    int sampleRateIndex = -1;
    int channels = 0;
    int frameLength = 0;
    int rawBlocks = -1;
};

AdtsHeader parseAdts(const QByteArray& frame)
{
    AdtsHeader header;
    // Fewer than 7 bytes cannot hold even a header without CRC, so the header is returned with
    // `valid` false and every other field at its default.
    if (frame.size() < 7)
        return header;
    const auto* b = reinterpret_cast<const unsigned char*>(frame.constData());
    // The fields are read most significant bit first, as ADTS lays them out. For example, b[1] =
    // 0xF1 passes: 0xF1 & 0xF6 is 0xF0, so the sync bits are set and the layer is 0; bit 3 is 0
    // (MPEG-4); and bit 0 is 1 (no CRC).
    header.valid = b[0] == 0xFF && (b[1] & 0xF6) == 0xF0 && (b[1] & 0x01) == 0x01; // sync, layer 0, no CRC
    header.mpegVersionBit = (b[1] >> 3) & 1;
    // With b[2] = 0x50, the two-bit profile is 1, so the object type is 2 (LC), the rate index is
    // (0x50 >> 2) & 0x0F = 4, and the high channel bit is 0.
    header.objectType = (b[2] >> 6) + 1;
    header.sampleRateIndex = (b[2] >> 2) & 0x0F;
    header.channels = ((b[2] & 1) << 2) | (b[3] >> 6);
    // These 13 bits span three bytes: the low two bits of b[3], all of b[4] and the top three bits
    // of b[5]. For example, b[3] = 0x80, b[4] = 0x2E and b[5] = 0x1F give 0x2E << 3 = 368 bytes,
    // and the channel count from b[3] is 0x80 >> 6 = 2.
    header.frameLength = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
    // This is the count of raw data blocks minus one, so 0 means one AAC frame per ADTS frame.
    header.rawBlocks = b[6] & 3;
    return header;
}

// Every chunk the encoder emits, copied at once (the pointer is only good
// until the next call), and the total the calls returned.
class Collector
{
public:
    explicit Collector(IEncoder* encoder)
    {
        // Without a context object the lambda runs directly in the emitting thread, so each chunk
        // is copied before `encode` returns. The lambda captures `this`, so the collector must
        // outlive every call on that encoder.
        QObject::connect(encoder, &IEncoder::encoded, [this](unsigned char* data, unsigned long size) {
            chunks.append(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
        });
    }
    QByteArray joined() const
    {
        QByteArray all;
        for (const QByteArray& chunk : chunks)
            all += chunk;
        return all;
    }
    // The chunks are kept in emission order; joined() concatenates them into the stream as a
    // listener would receive it.
    QList<QByteArray> chunks;
};

// Feeds the audio in calls of `framesPerCall` frames; the sum of what the
// calls returned, or -1 when one failed.
int encodeInCalls(IEncoder& encoder, const QByteArray& audio, int framesPerCall)
{
    // The audio is interleaved 16-bit stereo: 4 bytes and 2 shorts per frame, hence size / 4
    // frames and a pointer step of 2 * at shorts. For example, 1 s is 176400 bytes, 44100 frames,
    // and ten calls of 4410 frames.
    const auto* samples = reinterpret_cast<const short*>(audio.constData());
    const int frames = audio.size() / 4;
    int total = 0;
    for (int at = 0; at < frames; at += framesPerCall) {
        // The last call takes only the remainder; with 44100 frames in calls of 1000, the call at
        // 44000 gets 100 frames.
        const int result = encoder.encode(samples + 2 * at, std::min(framesPerCall, frames - at));
        // The loop stops at the first failure; chunks that earlier calls emitted stay in any
        // collector.
        if (result < 0)
            return -1;
        total += result;
    }
    return total;
}

QByteArray encodeAll(const QVariantMap& options, const QByteArray& audio)
{
    // A fresh encoder per call means two runs with the same options and audio can be compared byte
    // for byte. The result is empty when the options are refused or a call fails.
    AACFDKEncoder encoder;
    Collector collector(&encoder);
    if (!encoder.setEncoderOptions(options) || encodeInCalls(encoder, audio, 4410) < 0)
        return {};
    // The flush pushes out the look-ahead block, so the compared streams include their tails. Its
    // count is not needed because the collector already holds the bytes.
    encoder.flush();
    return collector.joined();
}

} // namespace

class TestAACFDKEncoder : public QObject
{
    Q_OBJECT

private slots:
    void oneSignalPerAdtsFrame();
    void nothingForNothing();
    void bareFramesWithoutTransmux();
    void refusesOptionsInOrder_data();
    void refusesOptionsInOrder();
    void objectTypes_data();
    void objectTypes();
    void afterburnerConvertsLikeQVariant_data();
    void afterburnerConvertsLikeQVariant();
    void bandwidthOnlyWhenGiven();
    void longCallLosesNothing();
    void closesOnceOnDestruction();
};

void TestAACFDKEncoder::oneSignalPerAdtsFrame()
{
    // The capture starts before the encoder exists, so the open and bit-rate lines below are
    // counted.
    ODLogCapture log;
    AACFDKEncoder encoder;
    // An empty map opens the codec with its defaults, which the log shows as 60000 bps.
    QVERIFY(encoder.setEncoderOptions({}));
    Collector collector(&encoder);

    // Three seconds gives 132300 frames, about 129 blocks of 1024.
    const QByteArray tone = odToneS16(3.0, 1000, 2500);
    const auto* samples = reinterpret_cast<const short*>(tone.constData());
    const int frames = tone.size() / 4;
    int returned = 0;
    int fed = 0;
    // The engine's chunk size: two calls make less than one block, and a
    // call emits only once a whole block of 1024 frames is in.
    for (int at = 0; at < frames; at += 512) {
        // The count is taken before the call, so only chunks emitted during this call are summed.
        const int before = collector.chunks.size();
        const int result = encoder.encode(samples + 2 * at, std::min(512, frames - at));
        fed += std::min(512, frames - at);
        QVERIFY(result >= 0);
        // Only the first call (512 frames fed) must return 0; from 1024 frames on, a block may be
        // complete.
        if (fed < 1024)
            QCOMPARE(result, 0);
        int emittedNow = 0;
        for (int i = before; i < collector.chunks.size(); ++i)
            emittedNow += collector.chunks.at(i).size();
        // The returned count equals the bytes emitted within that same call, so a caller can rely
        // on it.
        QCOMPARE(result, emittedNow);
        returned += result;
    }
    // The 129 blocks less the held-back look-ahead leave comfortably more than 100 frames.
    QVERIFY(collector.chunks.size() > 100);
    QCOMPARE(returned, collector.joined().size());
    for (const QByteArray& chunk : qAsConst(collector.chunks)) {
        const AdtsHeader header = parseAdts(chunk);
        QVERIFY(header.valid);
        // The header's length covers the whole chunk, so each emission is exactly one ADTS frame.
        QCOMPARE(header.frameLength, chunk.size());
        // The expected header is MPEG-4, AAC-LC, 44100 Hz, stereo, with one raw block per frame.
        QCOMPARE(header.mpegVersionBit, 0);
        QCOMPARE(header.objectType, 2);
        QCOMPARE(header.sampleRateIndex, 4); // 44100 Hz
        QCOMPARE(header.channels, 2);
        QCOMPARE(header.rawBlocks, 0);
    }
    // Exactly one open and one bit-rate line means setting the options started the codec only
    // once.
    QCOMPARE(log.count(QStringLiteral("Opened AAC encoder successfully")), 1);
    QCOMPARE(log.count(QStringLiteral("[AACEncoder] bitrate: 60000 bps")), 1);
}

void TestAACFDKEncoder::nothingForNothing()
{
    AACFDKEncoder encoder;
    QVERIFY(encoder.initialize());
    Collector collector(&encoder);
    const QByteArray tone = odToneS16(0.1, 1000, 1000);
    const auto* samples = reinterpret_cast<const short*>(tone.constData());
    // Zero frames, whether through `process` or `encode`, return 0 and emit nothing.
    QCOMPARE(encoder.process(samples, 0), 0);
    QCOMPARE(encoder.encode(samples, 0), 0);
    // A negative count is treated as nothing to do, not as a failure.
    QCOMPARE(encoder.encode(samples, -5), 0);
    // 1023 frames is one short of a block, so nothing is emitted yet.
    QCOMPARE(encoder.encode(samples, 1023), 0);
    QCOMPARE(collector.chunks.size(), 0);

    AACFDKEncoder closed;
    // An encoder that was never opened returns -1 even for a full block, unlike zero-length calls
    // on an open one.
    QCOMPARE(closed.process(samples, 1024), -1);
}

// "aac_transmux" 0 gives the same AAC frames without their headers.
void TestAACFDKEncoder::bareFramesWithoutTransmux()
{
    const QByteArray noise = odNoiseS16(1.0, 11);
    AACFDKEncoder adts;
    AACFDKEncoder bare;
    Collector adtsFrames(&adts);
    Collector bareFrames(&bare);
    QVERIFY(adts.setEncoderOptions({{"aac_transmux", 2}}));
    QVERIFY(bare.setEncoderOptions({{"aac_transmux", 0}}));
    // Calls of 1000 frames are not block-aligned, so the framing must not depend on the call size.
    QVERIFY(encodeInCalls(adts, noise, 1000) > 0);
    QVERIFY(encodeInCalls(bare, noise, 1000) > 0);

    QCOMPARE(bareFrames.chunks.size(), adtsFrames.chunks.size());
    for (int i = 0; i < bareFrames.chunks.size(); ++i)
        QCOMPARE(bareFrames.chunks.at(i), adtsFrames.chunks.at(i).mid(7));
}

void TestAACFDKEncoder::refusesOptionsInOrder_data()
{
    QTest::addColumn<QVariantMap>("options");
    // `line` is the single failure message the rejected map must produce.
    QTest::addColumn<QString>("line");

    QTest::newRow("object type 39") << QVariantMap{{"aac_aot", 39}} << "Unable to set the AOT";
    QTest::newRow("object type 0") << QVariantMap{{"aac_aot", 0}} << "Unable to set the AOT";
    // Text that does not convert to a number is refused like an out-of-range object type.
    QTest::newRow("object type text") << QVariantMap{{"aac_aot", "he"}} << "Unable to set the AOT";
    QTest::newRow("bit rate 0") << QVariantMap{{"bits_per_second", 0}} << "Unable to set the bitrate";
    QTest::newRow("bit rate negative") << QVariantMap{{"bits_per_second", -64000}} << "Unable to set the bitrate";
    QTest::newRow("bit rate text") << QVariantMap{{"bits_per_second", "high"}} << "Unable to set the bitrate";
    // 44101 is not a rate the codec accepts; 0 is refused in the same step.
    QTest::newRow("rate 44101") << QVariantMap{{"sample_rate", 44101}} << "Unable to set the sample rate";
    QTest::newRow("rate 0") << QVariantMap{{"sample_rate", 0}} << "Unable to set the sample rate";
    QTest::newRow("bandwidth negative") << QVariantMap{{"bandwidth", -1}} << "Unable to set the bandwidth";
    // 22051 is above half of the default 44100 Hz rate, that is, above 22050.
    QTest::newRow("bandwidth above Nyquist") << QVariantMap{{"bandwidth", 22051}} << "Unable to set the bandwidth";
    // Transmux values 1 and 10 are other framings and are refused; only 0 and 2 are accepted in
    // these tests.
    QTest::newRow("transmux 1 (ADIF)") << QVariantMap{{"aac_transmux", 1}} << "Unable to set the ADTS transmux";
    QTest::newRow("transmux 10 (LOAS)") << QVariantMap{{"aac_transmux", 10}} << "Unable to set the ADTS transmux";
    QTest::newRow("signalling 3") << QVariantMap{{"aac_signaling_mode", 3}} << "Unable to set the AOT signaling mode";
    QTest::newRow("header period 256") << QVariantMap{{"aac_header_period", 256}} << "Unable to set the AAC header period";
    QTest::newRow("header period -1") << QVariantMap{{"aac_header_period", -1}} << "Unable to set the AAC header period";
    // The first failing step is the one reported, and the rest never run.
    QTest::newRow("bit rate before rate") << QVariantMap{{"bits_per_second", 0}, {"sample_rate", 1}} << "Unable to set the bitrate";
    // The transmux step runs before the header-period step, so 999 is never checked and its line
    // must not appear.
    QTest::newRow("transmux before period") << QVariantMap{{"aac_transmux", 1}, {"aac_header_period", 999}} << "Unable to set the ADTS transmux";
}

void TestAACFDKEncoder::refusesOptionsInOrder()
{
    QFETCH(QVariantMap, options);
    QFETCH(QString, line);
    // These are all the failure lines the encoder can log. Requiring a count of 0 for every line
    // but the expected one proves that the first failing step ends setup.
    static const QStringList kFailureLines = {
        "Unable to open AAC encoder", "Unable to set the AOT", "Unable to set the bitrate",
        "Unable to set the sample rate", "Unable to set the bandwidth", "Unable to set the channel mode",
        "Unable to set the channel order", "Unable to set the ADTS transmux", "Unable to set the AOT signaling mode",
        "Unable to set the AAC header period", "Unable to set the afterburner mode", "Unable to initialize the encoder"};

    ODLogCapture log;
    AACFDKEncoder encoder;
    QVERIFY(!encoder.setEncoderOptions(options));
    // A refused map leaves the encoder closed, not running on the older options.
    QVERIFY(!encoder.isInitialized());
    for (const QString& failure : kFailureLines)
        QCOMPARE(log.count(failure), failure == line ? 1 : 0);
    const QByteArray tone = odToneS16(0.1, 1000, 1000);
    // While closed, `encode` refuses with -1.
    QCOMPARE(encoder.encode(reinterpret_cast<const short*>(tone.constData()), tone.size() / 4), -1);
}

void TestAACFDKEncoder::objectTypes_data()
{
    QTest::addColumn<QVariant>("objectType");
    QTest::addColumn<int>("producedType");
    QTest::addColumn<QString>("warning");

    // Without `aac_aot`, the encoder asks for HE-AAC v2 and falls back to LC, whose header type is
    // 2.
    QTest::newRow("absent: HE-AAC v2 asked") << QVariant() << 2 << "(HE-AAC v2)";
    QTest::newRow("29") << QVariant(29) << 2 << "(HE-AAC v2)";
    QTest::newRow("5") << QVariant(5) << 2 << "(HE-AAC)";
    // 2.0 as a double and "2" as text both convert to 2, so LC is made as asked, without a
    // warning.
    QTest::newRow("2 as JSON number") << QVariant(2.0) << 2 << "";
    QTest::newRow("2 as text") << QVariant("2") << 2 << "";
    // Main (1) is produced as asked, proving that the fallback applies only to the HE types.
    QTest::newRow("1 (Main)") << QVariant(1) << 1 << "";
}

// HE-AAC cannot be made here: LC at the asked rate instead, said once in the
// log at each start of the codec, so the stream still reaches listeners.
void TestAACFDKEncoder::objectTypes()
{
    QFETCH(QVariant, objectType);
    QFETCH(int, producedType);
    QFETCH(QString, warning);

    ODLogCapture log;
    AACFDKEncoder encoder;
    Collector collector(&encoder);
    // Every row uses the same 96000 bps, so only the object type differs between rows.
    QVariantMap options{{"bits_per_second", 96000}};
    // An invalid QVariant stands for a missing key, so the map then omits `aac_aot`.
    if (objectType.isValid())
        options.insert(QStringLiteral("aac_aot"), objectType);
    QVERIFY(encoder.setEncoderOptions(options));
    QVERIFY(encodeInCalls(encoder, odToneS16(0.5, 1000, 1000), 4410) > 0);

    QVERIFY(!collector.chunks.isEmpty());
    for (const QByteArray& chunk : qAsConst(collector.chunks))
        QCOMPARE(parseAdts(chunk).objectType, producedType);

    int warnings = 0;
    for (const ODLogCapture::Entry& entry : log.entries())
        warnings += entry.type == QtWarningMsg && entry.message.startsWith(QLatin1String("[AACEncoder]"));
    if (warning.isEmpty()) {
        QCOMPARE(warnings, 0);
    } else {
        QCOMPARE(warnings, 1);
        // The single warning must name the type asked for and the AAC-LC fallback.
        QCOMPARE(log.count(warning, false), 1);
        QCOMPARE(log.count(QStringLiteral("encoding AAC-LC"), false), 1);
    }
}

void TestAACFDKEncoder::afterburnerConvertsLikeQVariant_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("on");

    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("\"true\"") << QVariant("true") << true;
    QTest::newRow("1") << QVariant(1) << true;
    // A null value is handled as if the key were absent, and absent means on.
    QTest::newRow("null is absent, so on") << QVariant() << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("\"false\"") << QVariant("false") << false;
    // The text "0" converts to false, as QVariant::toBool does.
    QTest::newRow("\"0\"") << QVariant("0") << false;
    QTest::newRow("0") << QVariant(0) << false;
}

// The two settings give different streams; every spelling of a setting
// gives the same stream as the boolean it converts to.
void TestAACFDKEncoder::afterburnerConvertsLikeQVariant()
{
    QFETCH(QVariant, value);
    QFETCH(bool, on);

    const QByteArray noise = odNoiseS16(1.0, 5);
    const QByteArray withBooster = encodeAll({{"afterburner", true}}, noise);
    const QByteArray withoutBooster = encodeAll({{"afterburner", false}}, noise);
    QVERIFY(!withBooster.isEmpty());
    // The two settings must give different bytes, or the comparison below would pass whatever the
    // value.
    QVERIFY(withBooster != withoutBooster);
    // Leaving the key out gives the same stream as turning the afterburner on.
    QCOMPARE(encodeAll({}, noise), withBooster);

    const QByteArray encoded = encodeAll({{"afterburner", value}}, noise);
    QCOMPARE(encoded, on ? withBooster : withoutBooster);
}

void TestAACFDKEncoder::bandwidthOnlyWhenGiven()
{
    const QByteArray noise = odNoiseS16(1.0, 9);
    const QByteArray automatic = encodeAll({}, noise);
    QVERIFY(!automatic.isEmpty());
    // A null bandwidth and a bandwidth of 0 both leave the codec's automatic choice in place.
    QCOMPARE(encodeAll({{"bandwidth", QVariant()}}, noise), automatic);
    QCOMPARE(encodeAll({{"bandwidth", 0}}, noise), automatic);
    const QByteArray narrow = encodeAll({{"bandwidth", 5000}}, noise);
    QVERIFY(!narrow.isEmpty());
    // A 5000 Hz limit must change the stream, proving that a given bandwidth is actually applied.
    QVERIFY(narrow != automatic);
}

// One call with more audio than the output buffer can hold in encoded form
// (50 s at 320 kbit/s is about 2 MB) hands out every frame all the same.
void TestAACFDKEncoder::longCallLosesNothing()
{
    // Fifty seconds at 44100 Hz is 2205000 frames in a single call.
    const QByteArray noise = odNoiseS16(50.0, 3);
    AACFDKEncoder encoder;
    Collector collector(&encoder);
    QVERIFY(encoder.setEncoderOptions({{"bits_per_second", 320000}}));
    const int frames = noise.size() / 4;
    const int returned = encoder.encode(reinterpret_cast<const short*>(noise.constData()), frames);
    // More than twice the output buffer's size came back from one call, so no frame was dropped
    // when the buffer filled.
    QVERIFY(returned > 2 * IEncoder::kEncodedAudioSize);
    QCOMPARE(returned, collector.joined().size());
    // The codec holds one block back (its look-ahead) until the stream ends.
    QVERIFY(collector.chunks.size() >= frames / 1024 - 1);
    for (const QByteArray& chunk : qAsConst(collector.chunks))
        QCOMPARE(parseAdts(chunk).frameLength, chunk.size());
}

void TestAACFDKEncoder::closesOnceOnDestruction()
{
    ODLogCapture log;
    {
        AACFDKEncoder encoder;
        QVERIFY(encoder.initialize());
        QVERIFY(encoder.initialize()); // a second open replaces the first
    }
    // Two teardowns are logged: one when the second initialize closes the first codec, and one on
    // destruction.
    QCOMPARE(log.count(QStringLiteral("Teardown aacfdk encoder")), 2);
    {
        AACFDKEncoder neverOpened;
    }
    // Destroying an encoder that was never opened logs no teardown.
    QCOMPARE(log.count(QStringLiteral("Teardown aacfdk encoder")), 2);
}

QTEST_GUILESS_MAIN(TestAACFDKEncoder)
#include "tst_aacfdkencoder.moc"
