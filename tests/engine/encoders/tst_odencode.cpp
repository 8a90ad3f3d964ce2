// What the encoders produce, judged by ffprobe and ffmpeg: streams made by
// od-encode (the encoders over raw audio, as the engine feeds them) must be
// what listeners' players and the recordings library expect.

#include "common/odmediatools.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odtestprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QtTest>

// Each test runs od-encode as a separate process over raw 16-bit stereo files written once in
// initTestCase, then judges the result with ffprobe and ffmpeg through the odmediatools helpers.
class TestOdEncode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aacStream_data();
    void aacStream();
    void aacMatchesTheReferenceEncode();
    void mp3Stream_data();
    void mp3Stream();
    void mp3Scale();
    void callSizeDoesNotChangeTheStream_data();
    void callSizeDoesNotChangeTheStream();
    void refusals_data();
    void refusals();

private:
    // Runs od-encode; its exit code, or -1 when it did not finish.
    int encode(const QStringList& arguments, QString* output = nullptr);
    // Every file the tests write lives under the environment's root, so names such as "stream.aac"
    // are overwritten by each data row.
    QString path(const QString& name) const { return QDir(m_env.root()).filePath(name); }

    ODTestEnvironment m_env;
    QString m_tone;      // 6 s: 1000 Hz left, 2500 Hz right
    QString m_noise;     // 4 s of white noise
    // Stereo frames in the tone file, derived from its byte count; decoded length and the measured
    // AAC bit rate are both judged against it.
    int m_toneFrames = 0;
};

void TestOdEncode::initTestCase()
{
    // Every later step writes under the environment's root, so an invalid environment stops the
    // whole run here.
    QVERIFY(m_env.isValid());
    const QByteArray tone = odToneS16(6.0, 1000, 2500);
    // Four bytes per frame: two channels of 16-bit samples.
    m_toneFrames = tone.size() / 4;
    m_tone = path(QStringLiteral("tone.raw"));
    QVERIFY(odWriteFile(m_tone, tone));
    m_noise = path(QStringLiteral("noise.raw"));
    QVERIFY(odWriteFile(m_noise, odNoiseS16(4.0, 21)));
}

int TestOdEncode::encode(const QStringList& arguments, QString* output)
{
    ODTestProcess process(QStringLiteral("od-encode"), m_env.processEnvironment());
    // A failed start and a run longer than 120 s both return -1, which no test expects, so the
    // comparison fails instead of hanging.
    if (!process.start(arguments) || !process.waitForFinished(120000))
        return -1;
    if (output)
        *output = process.output();
    // A crash also reads as -1, so an encoder that crashes after writing its output cannot pass a
    // test expecting 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestOdEncode::aacStream_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<QString>("profile");

    // With "{}" the expected rate is 60000, the same rate the reference encode in
    // aacMatchesTheReferenceEncode asks ffmpeg for.
    QTest::newRow("defaults") << "{}" << 60000 << "LC";
    QTest::newRow("128 kbit/s") << R"({"bits_per_second": 128000})" << 128000 << "LC";
    QTest::newRow("LC asked") << R"({"aac_aot": 2, "bits_per_second": 96000})" << 96000 << "LC";
    // Asking for object type 5 is still expected to give an LC stream at the asked-for 48000
    // bit/s.
    QTest::newRow("HE-AAC asked") << R"({"aac_aot": 5, "bits_per_second": 48000})" << 48000 << "LC";
    QTest::newRow("Main") << R"({"aac_aot": 1})" << 60000 << "Main";
}

void TestOdEncode::aacStream()
{
    QFETCH(QString, options);
    QFETCH(int, bitRate);
    QFETCH(QString, profile);

    const QString out = path(QStringLiteral("stream.aac"));
    // Arguments go in this order: encoder type, JSON options, raw input, output path; the "too few
    // arguments" refusal shows that leaving one out is a usage error.
    QCOMPARE(encode({QStringLiteral("aacfdk"), options, m_tone, out}), 0);

    const QJsonObject probe = odProbe(out);
    // ffprobe names a raw ADTS stream's format "aac".
    QCOMPARE(probe.value("format").toObject().value("format_name").toString(), QStringLiteral("aac")); // ADTS
    const QJsonObject stream = odProbeAudioStream(out);
    QCOMPARE(stream.value("codec_name").toString(), QStringLiteral("aac"));
    QCOMPARE(stream.value("profile").toString(), profile);
    QCOMPARE(stream.value("sample_rate").toString(), QStringLiteral("44100"));
    QCOMPARE(stream.value("channels").toInt(), 2);

    // The whole stream decodes cleanly, to all of the input and not much
    // more (priming and the padded last block), with each channel's tone
    // in its place.
    const ODMediaRun decoded = odDecodeToS16(out);
    QVERIFY(decoded.ran);
    QCOMPARE(decoded.exitCode, 0);
    QCOMPARE(decoded.errors, QString());
    const int decodedFrames = decoded.output.size() / 4;
    // The decode may exceed the input by at most three 1024-frame AAC blocks, that is m_toneFrames
    // + 3072 frames, and may never be shorter.
    QVERIFY2(decodedFrames >= m_toneFrames && decodedFrames <= m_toneFrames + 3 * 1024,
             qPrintable(QStringLiteral("decoded %1 frames of %2").arg(decodedFrames).arg(m_toneFrames)));
    // Channel 0 must cross zero at 1000 Hz within 10 Hz and channel 1 at 2500 Hz within 25 Hz, 1%
    // each, which also catches swapped channels.
    QVERIFY(qAbs(odZeroCrossingHz(odMiddleS16(decoded.output, 2), 2, 0, 44100) - 1000.0) < 10.0);
    QVERIFY(qAbs(odZeroCrossingHz(odMiddleS16(decoded.output, 2), 2, 1, 44100) - 2500.0) < 25.0);
    // 0.5 of full scale in, about 0.5 / sqrt(2) RMS out.
    QVERIFY(qAbs(odRms(odMiddleS16(decoded.output, 2), 2, 0) / (0.5 * 32767 / std::sqrt(2.0)) - 1.0) < 0.1);

    // ffprobe only estimates an ADTS stream's rate; its size over the
    // input's duration is the rate listeners receive.
    const double measured = QFileInfo(out).size() * 8.0 / (m_toneFrames / 44100.0);
    // For example, a 6 s input written as 45000 bytes measures 45000 * 8 / 6 = 60000 bit/s; the
    // measured rate must lie within 15% of the row's rate.
    QVERIFY2(qAbs(measured / bitRate - 1.0) < 0.15,
             qPrintable(QStringLiteral("%1 bit/s for %2").arg(measured).arg(bitRate)));
}

// Our ADTS headers and sample conversion are exactly those of ffmpeg's own
// encode with the same codec and settings: the stream is byte for byte the
// same.
void TestOdEncode::aacMatchesTheReferenceEncode()
{
    const QString ours = path(QStringLiteral("ours.aac"));
    const QString reference = path(QStringLiteral("reference.aac"));
    // Both sides read the same noise file as 44100 Hz stereo s16le at 60000 bit/s, the settings
    // the "defaults" row expects from "{}".
    QCOMPARE(encode({QStringLiteral("aacfdk"), QStringLiteral("{}"), m_noise, ours}), 0);
    const ODMediaRun ffmpeg = odRunMediaTool(
        QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i",
                                   m_noise, "-c:a", "aac", "-b:a", "60000", "-f", "adts", reference});
    QVERIFY(ffmpeg.ran);
    QCOMPARE(ffmpeg.exitCode, 0);
    const QByteArray ourBytes = odReadFile(ours);
    // The size floor keeps two empty or truncated outputs from passing by being equal.
    QVERIFY(ourBytes.size() > 20000);
    QVERIFY2(ourBytes == odReadFile(reference), "differs from ffmpeg's encode of the same input");
}

void TestOdEncode::mp3Stream_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<int>("sampleRate");

    QTest::newRow("recording wins over the stream rate")
        << R"({"disk_recorder_bps": 192000, "bits_per_second": 64000})" << 192000 << 44100;
    // A null disk_recorder_bps still expects 192000 at 44100 Hz, while the empty map expects 96000
    // at 32000 Hz, so a key given as null is not treated like a missing one.
    QTest::newRow("recording rate given as null") << R"({"disk_recorder_bps": null})" << 192000 << 44100;
    // LAME picks its output rate for the bit rate when none is set.
    QTest::newRow("empty map") << "{}" << 96000 << 32000;
    QTest::newRow("128 kbit/s") << R"({"bits_per_second": 128000})" << 128000 << 44100;
    QTest::newRow("quality 2") << R"({"bits_per_second": 128000, "quality": 2})" << 128000 << 44100;
}

void TestOdEncode::mp3Stream()
{
    QFETCH(QString, options);
    QFETCH(int, bitRate);
    QFETCH(int, sampleRate);

    const QString out = path(QStringLiteral("stream.mp3"));
    QCOMPARE(encode({QStringLiteral("mp3lame"), options, m_tone, out}), 0);

    const QJsonObject stream = odProbeAudioStream(out);
    QCOMPARE(stream.value("codec_name").toString(), QStringLiteral("mp3"));
    // ffprobe reports the rate as a string, and here it must match exactly, unlike the AAC test's
    // 15% window.
    QCOMPARE(stream.value("bit_rate").toString().toInt(), bitRate);
    QCOMPARE(stream.value("sample_rate").toString().toInt(), sampleRate);
    QCOMPARE(stream.value("channels").toInt(), 2);

    const ODMediaRun decoded = odDecodeToS16(out);
    QVERIFY(decoded.ran);
    QCOMPARE(decoded.exitCode, 0);
    QCOMPARE(decoded.errors, QString());
    // The length uses the probed rate, so the 32000 Hz row is measured correctly; 6.0 s to 6.1 s
    // allows at most 3200 frames of padding at 32000 Hz.
    const double seconds = decoded.output.size() / 4.0 / sampleRate;
    QVERIFY2(seconds >= 6.0 && seconds < 6.1, qPrintable(QStringLiteral("%1 s decoded").arg(seconds)));
    QVERIFY(qAbs(odZeroCrossingHz(odMiddleS16(decoded.output, 2), 2, 0, sampleRate) - 1000.0) < 10.0);
    QVERIFY(qAbs(odZeroCrossingHz(odMiddleS16(decoded.output, 2), 2, 1, sampleRate) - 2500.0) < 25.0);
}

void TestOdEncode::mp3Scale()
{
    const QString full = path(QStringLiteral("full.mp3"));
    const QString half = path(QStringLiteral("half.mp3"));
    // Both encodes use the same 192000 recording rate, so "scale" is the only setting that differs
    // between them.
    QCOMPARE(encode({QStringLiteral("mp3lame"), R"({"disk_recorder_bps": 192000})", m_tone, full}), 0);
    QCOMPARE(encode({QStringLiteral("mp3lame"), R"({"disk_recorder_bps": 192000, "scale": 0.5})", m_tone, half}), 0);
    const ODMediaRun fullDecoded = odDecodeToS16(full);
    const ODMediaRun halfDecoded = odDecodeToS16(half);
    QVERIFY(fullDecoded.ran && halfDecoded.ran);
    const double ratio = odRms(halfDecoded.output, 2, 0) / odRms(fullDecoded.output, 2, 0);
    // Halving the scale must halve channel 0's RMS over the whole decode, within 0.03.
    QVERIFY2(qAbs(ratio - 0.5) < 0.03, qPrintable(QString::number(ratio)));
}

void TestOdEncode::callSizeDoesNotChangeTheStream_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("aac") << "aacfdk" << "{}" << "aac";
    // MP3 is given a fixed recording rate so that both runs of the same type use identical
    // settings.
    QTest::newRow("mp3") << "mp3lame" << R"({"disk_recorder_bps": 192000})" << "mp3";
}

// 1 frame a call, the engine's 512, and the whole input in one call (past the
// MP3 encoder's 32768-frame slice and the output buffer) give the same bytes:
// nothing is dropped or reordered at any call size.
void TestOdEncode::callSizeDoesNotChangeTheStream()
{
    QFETCH(QString, type);
    QFETCH(QString, options);
    QFETCH(QString, suffix);

    const QString reference = path(QStringLiteral("calls-512.") + suffix);
    // The 512-frame run is the reference; 1 frame and 1000000 frames a call must reproduce it byte
    // for byte.
    QCOMPARE(encode({QStringLiteral("--frames"), QStringLiteral("512"), type, options, m_noise, reference}), 0);
    const QByteArray expected = odReadFile(reference);
    // The size floor keeps an empty reference from matching empty outputs.
    QVERIFY(expected.size() > 20000);
    for (const QString& frames : {QStringLiteral("1"), QStringLiteral("1000000")}) {
        // Each call size writes its own file, so a mismatch leaves both files in place to compare.
        const QString out = path(QStringLiteral("calls-%1.%2").arg(frames, suffix));
        QCOMPARE(encode({QStringLiteral("--frames"), frames, type, options, m_noise, out}), 0);
        QVERIFY2(odReadFile(out) == expected, qPrintable(frames + QStringLiteral(" frames a call")));
    }
}

void TestOdEncode::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // These placeholders become real paths in refusals: "@tone" the tone file, and any other "@"
    // name a ".bin" file under the root that no test writes, which is why "@missing" is an
    // unreadable input.
    const QString in = QStringLiteral("@tone");
    const QString out = QStringLiteral("@out");
    // Exit code 1 marks refusals by the encoder and unreadable input, 2 bad command lines and
    // options that are not a JSON object; the type lookup is case-sensitive, as the MP3LAME row
    // shows.
    QTest::newRow("unknown type") << QStringList{"vorbis", "{}", in, out} << 1 << "no encoder of type \"vorbis\"";
    QTest::newRow("wrong case") << QStringList{"MP3LAME", "{}", in, out} << 1 << "no encoder of type \"MP3LAME\"";
    QTest::newRow("options refused") << QStringList{"aacfdk", R"({"aac_transmux": 1})", in, out} << 1 << "Unable to set the ADTS transmux";
    QTest::newRow("options not JSON") << QStringList{"aacfdk", "{bits", in, out} << 2 << "not a JSON object";
    QTest::newRow("options an array") << QStringList{"aacfdk", "[1]", in, out} << 2 << "not a JSON object";
    QTest::newRow("missing input") << QStringList{"aacfdk", "{}", "@missing", out} << 1 << "cannot read";
    QTest::newRow("too few arguments") << QStringList{"aacfdk", "{}", in} << 2 << "usage:";
    // A call size of 0 is refused as a command-line error.
    QTest::newRow("bad call size") << QStringList{"--frames", "0", "aacfdk", "{}", in, out} << 2 << "--frames";
}

void TestOdEncode::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    for (QString& argument : arguments) {
        if (argument == QLatin1String("@tone"))
            argument = m_tone;
        else if (argument.startsWith(QLatin1Char('@')))
            argument = path(argument.mid(1) + QStringLiteral(".bin"));
    }
    QString output;
    QCOMPARE(encode(arguments, &output), exitCode);
    // The message may appear anywhere in the program's output, and on failure the whole output is
    // printed.
    QVERIFY2(output.contains(message), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestOdEncode)
#include "tst_odencode.moc"
