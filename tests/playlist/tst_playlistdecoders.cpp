// The playlist's MP3 and libsndfile decoders on files that ffmpeg and sox
// make here, judged against ffmpeg's own decoding: 44100 Hz files must come
// out as exactly the samples ffmpeg reads (mono doubled), other rates with the
// source's length, level and pitch (MP3 gapless, its encoder delay and padding
// trimmed); seeks land on the right second of a staircase of tones.

#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "decoderdrain.h"
#include "playlist/playlistitemdecoder.h"
#include "playlist/playlistitemdecodermp3.h"
#include "playlist/playlistitemdecodersndfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <mpg123.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr double kSeconds = 3.0;
const QString kStairs = QStringLiteral("aevalsrc=0.5*sin(2*PI*(200+100*floor(t))*t)");

// Which decoder the builder would make for the file's suffix.
std::unique_ptr<PlaylistItemDecoder> decoderFor(const QString& path)
{
    // The suffix test is case-sensitive, so a name ending in ".MP3" would get the libsndfile
    // decoder; every MP3 fixture here is named in lower case.
    if (path.endsWith(QLatin1String(".mp3")))
        return std::make_unique<PlaylistItemDecoderMP3>(path);
    return std::make_unique<PlaylistItemDecoderSndfile>(path);
}

// Reads both buffers as 16-bit samples and returns the largest absolute difference. It compares
// only the length of the shorter buffer, drops an odd trailing byte, and returns 0 when either
// buffer is empty.
int maxSampleDifference(const QByteArray& a, const QByteArray& b)
{
    const short* x = reinterpret_cast<const short*>(a.constData());
    const short* y = reinterpret_cast<const short*>(b.constData());
    int worst = 0;
    // Byte count halved: each short is two bytes.
    for (qsizetype i = 0; i < std::min(a.size(), b.size()) / 2; ++i)
        worst = std::max(worst, std::abs(int(x[i]) - int(y[i])));
    return worst;
}

// The file's channel count as ffmpeg reads it (1 or 2 here).
int channelsOf(const QString& path, const QByteArray& native)
{
    // If this second decoding is exactly twice the byte count of the native one, the native
    // decoding is taken as mono; any other size counts as stereo.
    return odDecodeToS16(path, 0, 2).output.size() == native.size() * 2 ? 1 : 2;
}

} // namespace

// Qt Test runs each private slot as a test function, and each _data slot feeds rows to its
// namesake through QFETCH. Every test reads files that initTestCase made in m_folder, so a failure
// there leaves nothing to test.
class TestPlaylistDecoders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sndfileAt44100IsFfmpegsPcm_data();
    void sndfileAt44100IsFfmpegsPcm();
    void resampledKeepsLengthLevelAndPitch_data();
    void resampledKeepsLengthLevelAndPitch();
    void mp3KeepsLevelPitchAndLength_data();
    void mp3KeepsLevelPitchAndLength();
    void seekLandsOnTheRequestedSecond_data();
    void seekLandsOnTheRequestedSecond();
    void shortFileDecodedByInitThenSeekBackAfterTheEnd_data();
    void shortFileDecodedByInitThenSeekBackAfterTheEnd();
    void seekPastTheEnd_data();
    void seekPastTheEnd();
    void truncatedMp3PlaysWhatItHolds();
    void nullBufferIsRefused_data();
    void nullBufferIsRefused();

private:
    QString path(const QString& name) const { return m_folder.filePath(name); }

    // QTemporaryDir removes the folder and every generated file when the test object is destroyed.
    QTemporaryDir m_folder;
};

void TestPlaylistDecoders::initTestCase()
{
    // Without the folder, every path() below would point nowhere and every fixture would fail to
    // be made.
    QVERIFY(m_folder.isValid());
    // The application's generator thread does this once per process.
    QCOMPARE(mpg123_init(), int(MPG123_OK));

    // One generated file: the ffmpeg lavfi source expression, its sample rate, channel count and
    // length, plus extra encoder arguments such as codec and bitrate.
    struct Fixture {
        QString name;
        QString source;
        int rate;
        int channels;
        double seconds;
        QStringList arguments;
    };
    const QString sine440 = QStringLiteral("sine=frequency=440");
    const QString sine1000 = QStringLiteral("sine=frequency=1000");
    const QList<Fixture> fixtures{
        {"stereo16.wav", sine440, 44100, 2, kSeconds, {}},
        {"stereo24.wav", sine440, 44100, 2, kSeconds, {"-c:a", "pcm_s24le"}},
        {"float.wav", sine440, 44100, 2, kSeconds, {"-c:a", "pcm_f32le"}},
        {"double-mono.wav", sine440, 44100, 1, kSeconds, {"-c:a", "pcm_f64le"}},
        {"mono.aiff", sine440, 44100, 1, kSeconds, {}},
        {"float.aiff", sine440, 44100, 2, kSeconds, {"-c:a", "pcm_f32be"}},
        {"stereo.flac", sine440, 44100, 2, kSeconds, {}},
        {"stereo.ogg", sine440, 44100, 2, kSeconds, {"-c:a", "libvorbis"}},
        {"48k.wav", sine1000, 48000, 2, kSeconds, {}},
        {"22k-mono.wav", sine440, 22050, 1, kSeconds, {}},
        {"5k-mono.wav", sine440, 5000, 1, kSeconds, {}},
        {"96k.flac", QStringLiteral("sine=frequency=3000"), 96000, 2, kSeconds, {}},
        {"48k-float.aiff", sine1000, 48000, 2, kSeconds, {"-c:a", "pcm_f32be"}},
        {"48k.ogg", sine1000, 48000, 2, kSeconds, {"-c:a", "libvorbis"}},
        {"cbr.mp3", sine440, 44100, 2, kSeconds, {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"22k-mono.mp3", sine440, 22050, 1, kSeconds, {"-c:a", "libmp3lame"}},
        {"48k.mp3", sine1000, 48000, 2, kSeconds, {"-c:a", "libmp3lame"}},
        {"stairs.wav", kStairs, 44100, 2, 10, {}},
        {"stairs.mp3", kStairs, 44100, 2, 10, {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"stairs-vbr.mp3", kStairs, 44100, 2, 10, {"-c:a", "libmp3lame", "-q:a", "2"}},
        {"stairs48.flac", kStairs, 48000, 2, 10, {}},
        {"stairs22-mono.ogg", kStairs, 22050, 1, 10, {"-c:a", "libvorbis"}},
        {"1s.wav", sine440, 44100, 2, 1, {}},
        {"1s-48k.flac", sine1000, 48000, 2, 1, {}},
        {"2s.mp3", sine440, 44100, 2, 2, {"-c:a", "libmp3lame"}},
    };
    // The file name is the failure message. The first fixture that cannot be made ends
    // initTestCase, and then no test function runs.
    for (const Fixture& f : fixtures)
        QVERIFY2(odMakeTone(path(f.name), f.source, f.rate, f.channels, f.seconds, f.arguments), qPrintable(f.name));

    // sox makes the files of the lowest rates.
    QVERIFY(odRunSox({"-n", "-r", "8000", "-c", "1", "-b", "16", path("8k-mono.aiff"), "synth", "3", "sine", "440",
                      "vol", "0.25"}));
    QVERIFY(odRunSox({"-n", "-r", "200", "-c", "1", "-b", "16", path("200-mono.wav"), "synth", "3", "sine", "50",
                      "vol", "0.25"}));

    // A VBR MP3 behind an ID3 tag holding a cover picture.
    QVERIFY(odRunFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64:d=1", "-frames:v", "1", path("cover.png")}));
    // Input 0 is the tone and input 1 is the picture. Both are mapped, and an ID3v2.3 tag is
    // written, so the decoder must get past the tag and the embedded PNG before it reaches the
    // audio frames.
    QVERIFY(odRunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-i", path("cover.png"),
                         "-map", "0:a", "-map", "1:v", "-ac", "2", "-c:a", "libmp3lame", "-q:a", "4", "-c:v", "png",
                         "-id3v2_version", "3", "-metadata", "title=With cover", "-metadata:s:v",
                         "comment=Cover (front)", path("vbr-cover.mp3")}));

    // The first 5000 bytes of an MP3: a few frames, then nothing.
    QFile whole(path("cbr.mp3"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QFile truncated(path("truncated.mp3"));
    QVERIFY(truncated.open(QIODevice::WriteOnly));
    // Both QFile objects close when initTestCase returns. That flushes the 5000 bytes before any
    // test opens truncated.mp3.
    truncated.write(whole.read(5000));
}

void TestPlaylistDecoders::cleanupTestCase()
{
    // Pairs with the mpg123_init() in initTestCase.
    mpg123_exit();
}

void TestPlaylistDecoders::sndfileAt44100IsFfmpegsPcm_data()
{
    QTest::addColumn<QString>("file");
    // Largest difference allowed from ffmpeg's samples: Vorbis is decoded by
    // two different libraries, which round a little differently.
    QTest::addColumn<int>("tolerance");
    // A tolerance of 0 means the decoder's bytes must equal ffmpeg's exactly.
    QTest::newRow("WAV 16-bit stereo") << "stereo16.wav" << 0;
    QTest::newRow("WAV 24-bit stereo") << "stereo24.wav" << 0;
    QTest::newRow("WAV 32-bit float stereo") << "float.wav" << 0;
    QTest::newRow("WAV 64-bit float mono") << "double-mono.wav" << 0;
    QTest::newRow("AIFF 16-bit mono") << "mono.aiff" << 0;
    QTest::newRow("AIFF 32-bit float stereo") << "float.aiff" << 0;
    QTest::newRow("FLAC stereo") << "stereo.flac" << 0;
    QTest::newRow("Ogg Vorbis stereo") << "stereo.ogg" << 1;
}

void TestPlaylistDecoders::sndfileAt44100IsFfmpegsPcm()
{
    QFETCH(QString, file);
    QFETCH(int, tolerance);
    const QByteArray native = odDecodeToS16(path(file)).output;
    QVERIFY(!native.isEmpty());
    // The decoder always delivers stereo, so a mono reference is doubled before comparison.
    const QByteArray expected = channelsOf(path(file), native) == 1 ? doubledToStereo(native) : native;

    // Capture starts before construction and init(), so the decoder's setup log lines are counted.
    ODLogCapture log;
    PlaylistItemDecoderSndfile decoder(path(file));
    QVERIFY(decoder.init());
    const DecoderDrain drain = drainDecoder(&decoder);
    // The drain must reach the end of the stream and never come back with an empty read along the
    // way.
    QVERIFY(drain.ended);
    QCOMPARE(drain.emptyReads, 0);
    // At 44100 Hz no converter may be made. The samples pass through unchanged, which is what
    // makes the exact comparison below possible.
    QVERIFY(log.count(QStringLiteral("Creating sample converter")) == 0);
    QVERIFY(log.count(QStringLiteral("  * Samplerate : 44100")) > 0);

    // The sizes are compared first, so a length mismatch is reported as such rather than as
    // differing content.
    QCOMPARE(drain.pcm.size(), expected.size());
    if (tolerance == 0)
        QVERIFY(drain.pcm == expected);
    else
        QVERIFY(maxSampleDifference(drain.pcm, expected) <= tolerance);
    // Float files play at their level (a -24 dB tone), not as near-silence.
    QVERIFY(odLevelDb(drain.pcm, 2) > -25.0);
}

void TestPlaylistDecoders::resampledKeepsLengthLevelAndPitch_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("frequency");
    // Each row's frequency is the one its fixture was generated with. The level-and-pitch check
    // expects that frequency in both the source and the output.
    QTest::newRow("WAV 48000 Hz stereo") << "48k.wav" << 1000.0;
    QTest::newRow("WAV 22050 Hz mono") << "22k-mono.wav" << 440.0;
    QTest::newRow("AIFF 8000 Hz mono") << "8k-mono.aiff" << 440.0;
    QTest::newRow("AIFF 48000 Hz float") << "48k-float.aiff" << 1000.0;
    QTest::newRow("FLAC 96000 Hz stereo") << "96k.flac" << 3000.0;
    QTest::newRow("Ogg Vorbis 48000 Hz") << "48k.ogg" << 1000.0;
    // Rates at which a full decoding step would not fit the stock.
    QTest::newRow("WAV 5000 Hz mono") << "5k-mono.wav" << 440.0;
    // At 200 Hz the tone is 50 Hz, made by sox in initTestCase.
    QTest::newRow("WAV 200 Hz mono") << "200-mono.wav" << 50.0;
}

void TestPlaylistDecoders::resampledKeepsLengthLevelAndPitch()
{
    QFETCH(QString, file);
    QFETCH(double, frequency);
    const QByteArray native = odDecodeToS16(path(file)).output;
    QVERIFY(!native.isEmpty());
    const int channels = channelsOf(path(file), native);

    ODLogCapture log;
    PlaylistItemDecoderSndfile decoder(path(file));
    QVERIFY(decoder.init());
    // For any rate other than 44100, init() must create a sample converter.
    QVERIFY(log.count(QStringLiteral("Creating sample converter")) > 0);
    const DecoderDrain drain = drainDecoder(&decoder);
    QVERIFY(drain.ended);
    QCOMPARE(drain.emptyReads, 0);

    // The source rate is read back from the decoder's log. For example, "  * Samplerate : 48000"
    // gives 48000 after the ':'. A missing line gives an empty string, which converts to 0 and
    // fails the next check.
    const QString rateLine = log.lines().filter(QStringLiteral("  * Samplerate : ")).value(0);
    const int rate = rateLine.section(QLatin1Char(':'), 1).trimmed().toInt();
    QVERIFY(rate > 0 && rate != 44100);
    // Source length = bytes / (2 bytes × channels × rate). For example, 3 s of 48000 Hz stereo is
    // 576000 bytes, and 576000 / (2 × 2 × 48000) = 3.0 s.
    const double sourceSeconds = double(native.size()) / (2.0 * channels * rate);
    // Resampling must keep the length to within 10 ms of the source's.
    QVERIFY2(std::abs(pcmSeconds(drain.pcm.size()) - sourceSeconds) <= 0.01,
             qPrintable(QStringLiteral("%1 s from %2 s").arg(pcmSeconds(drain.pcm.size())).arg(sourceSeconds)));

    const QString mismatch = levelAndPitchMismatch(drain.pcm, native, rate, channels, frequency, frequency);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestPlaylistDecoders::mp3KeepsLevelPitchAndLength_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("fileRate");
    QTest::addColumn<int>("fileChannels");
    QTest::addColumn<double>("frequency");
    // fileRate and fileChannels describe ffmpeg's native decoding of the file, which serves as the
    // reference for the comparison below.
    QTest::newRow("CBR 128 kbit/s") << "cbr.mp3" << 44100 << 2 << 440.0;
    QTest::newRow("VBR behind an ID3 tag with a cover") << "vbr-cover.mp3" << 44100 << 2 << 440.0;
    QTest::newRow("22050 Hz mono") << "22k-mono.mp3" << 22050 << 1 << 440.0;
    QTest::newRow("48000 Hz") << "48k.mp3" << 48000 << 2 << 1000.0;
}

void TestPlaylistDecoders::mp3KeepsLevelPitchAndLength()
{
    QFETCH(QString, file);
    QFETCH(int, fileRate);
    QFETCH(int, fileChannels);
    QFETCH(double, frequency);
    const QByteArray native = odDecodeToS16(path(file)).output;
    QVERIFY(!native.isEmpty());

    ODLogCapture log;
    PlaylistItemDecoderMP3 decoder(path(file));
    QVERIFY(decoder.init());
    // Output is stereo even for the 22050 Hz mono row.
    QVERIFY(log.count(QStringLiteral("  * Nb chans  : 2")) > 0);
    // The reported rate is 44100 whatever the file's own rate.
    QCOMPARE(decoder.getSampleRate(), qint64(44100));
    const DecoderDrain drain = drainDecoder(&decoder);
    QVERIFY(drain.ended);
    QCOMPARE(drain.emptyReads, 0);

    // Gapless: the encoder's delay and padding are trimmed, so only the
    // resampling's rounding is left.
    const double extra = pcmSeconds(drain.pcm.size()) - kSeconds;
    QVERIFY2(qAbs(extra) <= 0.002, qPrintable(QStringLiteral("%1 s more than the source").arg(extra)));

    // The native reference is read at the file's own rate and layout, and the output is checked
    // against it.
    const QString mismatch = levelAndPitchMismatch(drain.pcm, native, fileRate, fileChannels, frequency, frequency);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestPlaylistDecoders::seekLandsOnTheRequestedSecond_data()
{
    QTest::addColumn<QString>("file");
    // How much longer than the rest of the file the output may be: MP3 seeks
    // land on a frame, up to its encoder delay early.
    QTest::addColumn<double>("padding");
    // A padding of 0 means the remaining output must be exactly the rest of the file, within the
    // 10 ms slack used below.
    QTest::newRow("WAV") << "stairs.wav" << 0.0;
    QTest::newRow("MP3 CBR") << "stairs.mp3" << 0.07;
    QTest::newRow("MP3 VBR") << "stairs-vbr.mp3" << 0.07;
    QTest::newRow("FLAC 48000 Hz") << "stairs48.flac" << 0.0;
    QTest::newRow("Ogg Vorbis 22050 Hz mono") << "stairs22-mono.ogg" << 0.0;
}

void TestPlaylistDecoders::seekLandsOnTheRequestedSecond()
{
    QFETCH(QString, file);
    QFETCH(double, padding);
    auto decoder = decoderFor(path(file));
    QVERIFY(decoder->init());
    // Some of the stock is taken first, as a playing item would have.
    QVector<short> piece(2048);
    QCOMPARE(decoder->getData(4096, piece.data()), 4096);

    // The argument is in seconds, as the tone checks below show: the output must start in the
    // staircase's eighth step.
    QVERIFY(decoder->seek(7));
    const DecoderDrain drain = drainDecoder(decoder.get());
    QVERIFY(drain.ended);
    QCOMPARE(drain.emptyReads, 0);
    // Second 7 of the staircase is 900 Hz, second 8 is 1000 Hz.
    QCOMPARE(qRound(odToneFrequency(drain.pcm, 44100, 2, 0.05, 0.9) / 10) * 10, 900);
    QCOMPARE(qRound(odToneFrequency(drain.pcm, 44100, 2, 1.1, 1.9) / 10) * 10, 1000);
    const double rest = pcmSeconds(drain.pcm.size());
    // A 10 s file seeked to 7 s leaves 3 s. It may be up to `padding` longer, for MP3 seeks that
    // land early.
    QVERIFY2(rest >= 3.0 - 0.01 && rest <= 3.0 + padding + 0.01, qPrintable(QString::number(rest)));
}

void TestPlaylistDecoders::shortFileDecodedByInitThenSeekBackAfterTheEnd_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("1 s WAV") << "1s.wav";
    QTest::newRow("1 s FLAC at 48000 Hz") << "1s-48k.flac";
    QTest::newRow("2 s MP3") << "2s.mp3";
}

void TestPlaylistDecoders::shortFileDecodedByInitThenSeekBackAfterTheEnd()
{
    QFETCH(QString, file);
    auto decoder = decoderFor(path(file));
    {
        ODLogCapture log;
        // The files are short enough that init() reads the whole input. The log capture is scoped
        // to this block so that later lines are not counted.
        QVERIFY(decoder->init());
        QVERIFY(log.count(QStringLiteral("Reached end of input while decoding")) > 0);
    }
    const DecoderDrain first = drainDecoder(decoder.get());
    QVERIFY(first.ended);
    QCOMPARE(first.emptyReads, 0);
    QVERIFY(!first.pcm.isEmpty());
    // sizeof(out) is 128 bytes. Once the stream has ended, getData returns -1 rather than 0.
    short out[64];
    QCOMPARE(decoder->getData(sizeof(out), out), -1);

    // Seeking back to 0 must work after the end was reached.
    QVERIFY(decoder->seek(0));
    const DecoderDrain again = drainDecoder(decoder.get());
    QVERIFY(again.ended);
    QCOMPARE(again.emptyReads, 0);
    // The replay must be as long as the first pass, within 10 ms.
    QVERIFY2(std::abs(pcmSeconds(again.pcm.size()) - pcmSeconds(first.pcm.size())) <= 0.01,
             qPrintable(QStringLiteral("%1 then %2 bytes").arg(first.pcm.size()).arg(again.pcm.size())));
    // Only rows without "48k" in their name must repeat byte for byte; the 48000 Hz FLAC is held
    // only to the length check above.
    if (!file.contains(QLatin1String("48k")))
        QVERIFY(again.pcm == first.pcm);
}

void TestPlaylistDecoders::seekPastTheEnd_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("accepted");
    // libsndfile cannot go there: the seek is refused and the stock stays.
    QTest::newRow("WAV") << "stairs.wav" << false;
    // mpg123 goes to the end: the item ends at once.
    QTest::newRow("MP3") << "stairs.mp3" << true;
}

void TestPlaylistDecoders::seekPastTheEnd()
{
    QFETCH(QString, file);
    QFETCH(bool, accepted);
    auto decoder = decoderFor(path(file));
    QVERIFY(decoder->init());
    // 60 s lies past the end of the 10 s staircase; the expected result differs by decoder.
    QCOMPARE(decoder->seek(60), accepted);
    const DecoderDrain drain = drainDecoder(decoder.get());
    QVERIFY(drain.ended);
    if (accepted) {
        // Under 9216 bytes is about 52 ms at 44100 Hz stereo 16-bit.
        QVERIFY(drain.pcm.size() < 4608 * 2);
    } else {
        // 176400 bytes per second (44100 × 2 channels × 2 bytes). The whole 10 s comes out,
        // starting at the 200 Hz first step, because the refused seek left the position at the
        // start.
        QCOMPARE(drain.pcm.size(), qsizetype(10 * 176400));
        QCOMPARE(qRound(odToneFrequency(drain.pcm, 44100, 2, 0.05, 0.9) / 10) * 10, 200);
    }
}

void TestPlaylistDecoders::truncatedMp3PlaysWhatItHolds()
{
    PlaylistItemDecoderMP3 decoder(path("truncated.mp3"));
    QVERIFY(decoder.init());
    const DecoderDrain drain = drainDecoder(&decoder);
    QVERIFY(drain.ended);
    QCOMPARE(drain.emptyReads, 0);
    // 5000 bytes at 128 kbit/s: about a third of a second.
    QVERIFY(pcmSeconds(drain.pcm.size()) > 0.2 && pcmSeconds(drain.pcm.size()) < 0.4);
}

void TestPlaylistDecoders::nullBufferIsRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("line");
    // The expected log text is matched exactly as each decoder prints it, including the class name
    // in the MP3 line.
    QTest::newRow("MP3") << "cbr.mp3" << "AudioFileDecoderMP3::getData - Invalid parameter out";
    QTest::newRow("WAV") << "stereo16.wav" << "PlaylistItemDecoderSndfile::getData - Invalid parameter out";
}

void TestPlaylistDecoders::nullBufferIsRefused()
{
    QFETCH(QString, file);
    QFETCH(QString, line);
    auto decoder = decoderFor(path(file));
    QVERIFY(decoder->init());
    ODLogCapture log;
    // A null buffer must return -1 and log the rejection, without reading anything.
    QCOMPARE(decoder->getData(4096, nullptr), -1);
    QVERIFY(log.count(line) > 0);
    // Nothing was taken from the stock: the rest is the whole file.
    auto untouched = decoderFor(path(file));
    QVERIFY(untouched->init());
    // The refused call's decoder must still yield exactly what a freshly initialised one does.
    QCOMPARE(drainDecoder(decoder.get()).pcm, drainDecoder(untouched.get()).pcm);
}

QTEST_GUILESS_MAIN(TestPlaylistDecoders)
#include "tst_playlistdecoders.moc"
