// The M4A decoder on files ffmpeg makes here, judged by ffmpeg's decoding of
// the very ADTS frames our MP4 reader serves (mp4adts): at 44100 Hz the bytes
// must be ffmpeg's, other rates and layouts must keep the length, level and
// pitch of ffmpeg's own stereo mix; seeks land on the right second of a
// staircase of tones, and files it cannot play are refused with the reason.

#include "common/odlogcapture.h"
#include "common/odm4afixtures.h"
#include "common/odmediatools.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odtestprocess.h"
#include "decoderdrain.h"
#include "playlist/playlistitemdecoderm4a.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <vector>

namespace {

const QString kStairs = QStringLiteral("aevalsrc=0.5*sin(2*PI*(200+100*floor(t))*t)");

// Every answer of getData for requests of `chunk` bytes, and the bytes.
struct Reads
{
    QList<int> sizes;
    QByteArray pcm;
};

Reads readAll(PlaylistItemDecoder* decoder, unsigned int chunk)
{
    Reads reads;
    std::vector<short> buffer(chunk / 2 + 1);
    while (reads.pcm.size() < 60 * 176400) {
        const int n = decoder->getData(chunk, buffer.data());
        if (n < 0)
            break;
        reads.sizes << n;
        reads.pcm.append(reinterpret_cast<const char*>(buffer.data()), n);
        if (reads.sizes.size() > 1000000)
            break;
    }
    return reads;
}

} // namespace

class TestPlaylistDecoderM4A : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void at44100IsFfmpegsDecodeOfTheSameFrames_data();
    void at44100IsFfmpegsDecodeOfTheSameFrames();
    void resampledAndMixedKeepLengthLevelAndPitch_data();
    void resampledAndMixedKeepLengthLevelAndPitch();
    void framesAreHandedOutInThePiecesAskedFor_data();
    void framesAreHandedOutInThePiecesAskedFor();
    void seekLandsOnTheRequestedSecond_data();
    void seekLandsOnTheRequestedSecond();
    void damagedFrames_data();
    void damagedFrames();
    void refusedFiles_data();
    void refusedFiles();
    void nullBufferOrFailedInitGivesTheEnd();

private:
    QString path(const QString& name) const { return m_folder.filePath(name); }
    QString fixture(const QString& name);
    // ffmpeg's decoding of the frames mp4adts serves from `file`, at their
    // own rate, with `channels` channels (0: the stream's).
    QByteArray ffmpegDecodeOfOurFrames(const QString& file, int channels = 0);

    ODTestEnvironment m_environment;
    QTemporaryDir m_folder;
    std::unique_ptr<ODM4AFixtures> m_fixtures;
};

void TestPlaylistDecoderM4A::initTestCase()
{
    QVERIFY(m_environment.isValid());
    QVERIFY(m_folder.isValid());
    m_fixtures = std::make_unique<ODM4AFixtures>(m_folder.filePath(QStringLiteral("fixtures")));
    const QStringList aac{"-c:a", "aac"};
    QVERIFY(odMakeTone(path("mono-44100.m4a"), "sine=frequency=440", 44100, 1, 3, aac));
    QVERIFY(odMakeTone(path("stereo-96000.m4a"), "sine=frequency=3000", 96000, 2, 3, aac));
    QVERIFY(odMakeTone(path("mono-8000.m4a"), "sine=frequency=440", 8000, 1, 3, aac));
    QVERIFY(odMakeTone(path("stairs-44100.m4a"), kStairs, 44100, 2, 10, aac));
    QVERIFY(odMakeTone(path("stairs-48000.m4a"), kStairs, 48000, 2, 10, aac));
    QVERIFY(odMakeTone(path("stairs-22050-mono.m4a"), kStairs, 22050, 1, 10, aac));
    // 5.1 with a different tone on each front channel and the rest silent:
    // a mix that mistook the layout would put a tone on the wrong side.
    QVERIFY(odRunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=3", "-f", "lavfi", "-i",
                         "sine=frequency=500:sample_rate=48000:duration=3", "-filter_complex",
                         "[0][1]amerge=inputs=2,pan=5.1|FL=c0|FR=c1", "-c:a", "aac", "-b:a", "256k",
                         path("fronts-51-48000.m4a")}));
    QVERIFY(QDir(path(".")).mkdir("folder.m4a"));
}

QString TestPlaylistDecoderM4A::fixture(const QString& name)
{
    if (QFile::exists(path(name)))
        return path(name);
    QString error;
    const QString file = m_fixtures->path(name, &error);
    if (file.isEmpty())
        qWarning().noquote() << error;
    return file;
}

QByteArray TestPlaylistDecoderM4A::ffmpegDecodeOfOurFrames(const QString& file, int channels)
{
    const QString adts = file + QStringLiteral(".ours.aac");
    ODTestProcess tool(QStringLiteral("mp4adts"), m_environment.processEnvironment());
    if (!tool.start({file, adts}) || !tool.waitForFinished(60000) || tool.exitCode() != 0) {
        qWarning().noquote() << "mp4adts failed:" << tool.output();
        return {};
    }
    const ODMediaRun run = odDecodeToS16(adts, 0, channels);
    if (!run.errors.isEmpty())
        qWarning().noquote() << run.errors;
    return run.output;
}

void TestPlaylistDecoderM4A::at44100IsFfmpegsDecodeOfTheSameFrames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("channels");
    QTest::newRow("stereo, moov after mdat") << "lc-stereo-44100" << 2;
    QTest::newRow("stereo, moov first") << "lc-stereo-44100-faststart" << 2;
    QTest::newRow("stereo, 12 s") << "lc-stereo-44100-12s" << 2;
    QTest::newRow("64-bit mdat") << "mdat64" << 2;
    QTest::newRow("size-0 mdat") << "mdat0" << 2;
    QTest::newRow("audio track before a video track") << "audio-then-video" << 1;
    QTest::newRow("mono") << "mono-44100.m4a" << 1;
}

void TestPlaylistDecoderM4A::at44100IsFfmpegsDecodeOfTheSameFrames()
{
    QFETCH(QString, file);
    QFETCH(int, channels);
    const QString m4a = fixture(file);
    QVERIFY(!m4a.isEmpty());
    const QByteArray native = ffmpegDecodeOfOurFrames(m4a);
    QVERIFY(!native.isEmpty());
    const QByteArray expected = channels == 1 ? doubledToStereo(native) : native;

    ODLogCapture log;
    PlaylistItemDecoderM4A decoder(m4a);
    QVERIFY(decoder.init());
    QCOMPARE(decoder.getSampleRate(), qint64(0));
    const DecoderDrain drain = drainDecoder(&decoder);
    QVERIFY(drain.ended);
    QCOMPARE(drain.emptyReads, 0);
    QCOMPARE(decoder.getSampleRate(), qint64(44100));
    QCOMPARE(log.count(QStringLiteral("[PlaylistItemDecoderM4A] Could not generate AAC frame")), 1);
    QCOMPARE(log.count(QStringLiteral("[PlaylistItemDecoderM4A] Decoding frame failed")), 0);
    QCOMPARE(drain.pcm.size(), expected.size());
    QVERIFY(drain.pcm == expected);
    // And past the end it stays at the end.
    short out[64];
    QCOMPARE(decoder.getData(sizeof(out), out), -1);
}

void TestPlaylistDecoderM4A::resampledAndMixedKeepLengthLevelAndPitch_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("leftHz");
    QTest::addColumn<double>("rightHz");
    QTest::newRow("Main profile, 48000 Hz") << "main-stereo-48000" << 48000 << 550.0 << 550.0;
    QTest::newRow("48000 Hz with tags") << "lc-stereo-48000-tags" << 48000 << 660.0 << 660.0;
    QTest::newRow("96000 Hz") << "stereo-96000.m4a" << 96000 << 3000.0 << 3000.0;
    QTest::newRow("mono 22050 Hz") << "lc-mono-22050" << 22050 << 330.0 << 330.0;
    QTest::newRow("mono 8000 Hz") << "mono-8000.m4a" << 8000 << 440.0 << 440.0;
    QTest::newRow("5.1 48000 Hz, centre only") << "lc-51-48000" << 48000 << 220.0 << 220.0;
    QTest::newRow("5.1 48000 Hz, a tone on each front") << "fronts-51-48000.m4a" << 48000 << 300.0 << 500.0;
}

void TestPlaylistDecoderM4A::resampledAndMixedKeepLengthLevelAndPitch()
{
    QFETCH(QString, file);
    QFETCH(int, rate);
    QFETCH(double, leftHz);
    QFETCH(double, rightHz);
    const QString m4a = fixture(file);
    QVERIFY(!m4a.isEmpty());
    // ffmpeg's own stereo mix of the same frames at their own rate; mono
    // as it is, since it is doubled at full level rather than spread.
    const bool mono = file.contains(QLatin1String("mono"));
    const QByteArray native = ffmpegDecodeOfOurFrames(m4a, mono ? 1 : 2);
    QVERIFY(!native.isEmpty());
    const int sourceChannels = mono ? 1 : 2;

    PlaylistItemDecoderM4A decoder(m4a);
    QVERIFY(decoder.init());
    const DecoderDrain drain = drainDecoder(&decoder);
    QVERIFY(drain.ended);
    QCOMPARE(drain.emptyReads, 0);
    QCOMPARE(decoder.getSampleRate(), qint64(rate));

    const double sourceSeconds = double(native.size()) / (2.0 * sourceChannels * rate);
    QVERIFY2(std::abs(pcmSeconds(drain.pcm.size()) - sourceSeconds) <= 0.01,
             qPrintable(QStringLiteral("%1 s from %2 s").arg(pcmSeconds(drain.pcm.size())).arg(sourceSeconds)));
    const QString mismatch = levelAndPitchMismatch(drain.pcm, native, rate, sourceChannels, leftHz, rightHz);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestPlaylistDecoderM4A::framesAreHandedOutInThePiecesAskedFor_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<uint>("chunk");
    // The sizes of the answers, repeated frame after frame; empty when the
    // converter makes them vary.
    QTest::addColumn<QList<int>>("pattern");
    QTest::newRow("44100 Hz stereo, 4096-byte requests") << "lc-stereo-44100" << 4096u << QList<int>{4096};
    QTest::newRow("44100 Hz stereo, 1000-byte requests")
        << "lc-stereo-44100" << 1000u << QList<int>{1000, 1000, 1000, 1000, 96};
    QTest::newRow("44100 Hz mono, 4096-byte requests") << "mono-44100.m4a" << 4096u << QList<int>{4096};
    QTest::newRow("22050 Hz mono, frames twice the request") << "lc-mono-22050" << 4096u << QList<int>{};
    QTest::newRow("48000 Hz, odd-sized requests") << "main-stereo-48000" << 1001u << QList<int>{};
}

void TestPlaylistDecoderM4A::framesAreHandedOutInThePiecesAskedFor()
{
    QFETCH(QString, file);
    QFETCH(uint, chunk);
    QFETCH(QList<int>, pattern);
    const QString m4a = fixture(file);
    QVERIFY(!m4a.isEmpty());
    PlaylistItemDecoderM4A decoder(m4a);
    QVERIFY(decoder.init());
    const Reads reads = readAll(&decoder, chunk);
    QVERIFY(!reads.sizes.isEmpty());
    QVERIFY(!reads.sizes.contains(0));
    for (int i = 0; i < reads.sizes.size(); ++i) {
        QVERIFY(reads.sizes.at(i) <= int(chunk));
        if (!pattern.isEmpty())
            QCOMPARE(reads.sizes.at(i), pattern.at(i % pattern.size()));
    }
    // However it is asked for, the audio is the same.
    PlaylistItemDecoderM4A reference(m4a);
    QVERIFY(reference.init());
    QVERIFY(readAll(&reference, 4096).pcm == reads.pcm);
}

void TestPlaylistDecoderM4A::seekLandsOnTheRequestedSecond_data()
{
    QTest::addColumn<QString>("file");
    // Whether a piece is read before the seek; without it the decoder has
    // not learnt the rate yet.
    QTest::addColumn<bool>("readFirst");
    QTest::newRow("44100 Hz stereo") << "stairs-44100.m4a" << true;
    QTest::newRow("48000 Hz stereo") << "stairs-48000.m4a" << true;
    QTest::newRow("22050 Hz mono") << "stairs-22050-mono.m4a" << true;
    QTest::newRow("48000 Hz, before the first frame") << "stairs-48000.m4a" << false;
}

void TestPlaylistDecoderM4A::seekLandsOnTheRequestedSecond()
{
    QFETCH(QString, file);
    QFETCH(bool, readFirst);
    PlaylistItemDecoderM4A decoder(path(file));
    QVERIFY(decoder.init());
    QVector<short> piece(512);
    if (readFirst)
        QCOMPARE(decoder.getData(1024, piece.data()), 1024);

    QVERIFY(decoder.seek(7));
    const DecoderDrain drain = drainDecoder(&decoder);
    QVERIFY(drain.ended);
    QCOMPARE(drain.emptyReads, 0);
    // Second 7 of the staircase is 900 Hz, second 8 is 1000 Hz. What was
    // left of the frame read before the seek comes first, then the frame
    // holding 7 s, which may begin a little before it: both together last
    // less than a tenth of a second even at 22050 Hz.
    QCOMPARE(qRound(odToneFrequency(drain.pcm, 44100, 2, 0.1, 0.9) / 10) * 10, 900);
    QCOMPARE(qRound(odToneFrequency(drain.pcm, 44100, 2, 1.1, 1.9) / 10) * 10, 1000);
    // The rest of the file, plus those and the encoder's last partial frame.
    const double rest = pcmSeconds(drain.pcm.size());
    QVERIFY2(rest >= 2.95 && rest <= 3.15, qPrintable(QString::number(rest)));

    // A time past the end is refused and changes nothing.
    QVERIFY(!decoder.seek(60));
    short out[64];
    QCOMPARE(decoder.getData(sizeof(out), out), -1);
    QVERIFY(decoder.seek(0));
    const DecoderDrain again = drainDecoder(&decoder);
    QCOMPARE(qRound(odToneFrequency(again.pcm, 44100, 2, 0.1, 0.9) / 10) * 10, 200);
    QVERIFY(std::abs(pcmSeconds(again.pcm.size()) - 10.0) < 0.07);
}

void TestPlaylistDecoderM4A::damagedFrames_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    // What each damaged sample is overwritten with.
    QTest::addColumn<QByteArray>("fill");
    // Whether each plays as a request's worth of silence (else: as nothing).
    QTest::addColumn<bool>("silence");
    // Garbage the decoder refuses.
    QTest::newRow("one garbage frame in the middle") << 50 << 1 << QByteArray(1, '\0') << true;
    // Frames that decode to no sound at all (a lone END element): the item
    // must not answer "nothing yet" while it can go on.
    QTest::newRow("soundless frames at the start") << 0 << 5 << QByteArray("\xE0", 1) << false;
}

void TestPlaylistDecoderM4A::damagedFrames()
{
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(QByteArray, fill);
    QFETCH(bool, silence);
    // A 44100 Hz stereo file whose "mdat" holds the samples one after another.
    const QString base = fixture("lc-stereo-44100");
    QVERIFY(!base.isEmpty());
    const QList<QByteArray> frames = ODM4AFixtures::adtsFrames(ODM4AFixtures::ffmpegAdts(base));
    QVERIFY(frames.size() > 100);
    QByteArray file = odReadFile(base);
    const qint64 mdat = ODM4AFixtures::findBox(file, {"mdat"});
    QVERIFY(mdat > 0);
    qint64 at = mdat + 8;
    for (int i = 0; i < first; ++i)
        at += frames.at(i).size() - 7;
    for (int i = first; i < first + count; ++i) {
        const qint64 size = frames.at(i).size() - 7;
        QCOMPARE(file.mid(at, size), frames.at(i).mid(7));
        file.replace(at, size, fill + QByteArray(size - fill.size(), '\0'));
        at += size;
    }
    const QString damaged = path(QStringLiteral("damaged-%1-%2.m4a").arg(first).arg(count));
    QVERIFY(odWriteFile(damaged, file));

    PlaylistItemDecoderM4A intact(base);
    QVERIFY(intact.init());
    const QByteArray expected = drainDecoder(&intact).pcm;

    ODLogCapture log;
    PlaylistItemDecoderM4A decoder(damaged);
    QVERIFY(decoder.init());
    const Reads reads = readAll(&decoder, 4096);
    QVERIFY(!reads.sizes.contains(0));
    QCOMPARE(log.count(QStringLiteral("[PlaylistItemDecoderM4A] Decoding frame failed")), silence ? count : 0);
    const qsizetype before = qsizetype(first) * 4096;
    const qsizetype lost = silence ? 0 : qsizetype(count) * 4096;
    QCOMPARE(reads.pcm.size(), expected.size() - lost);
    QVERIFY(reads.pcm.left(before) == expected.left(before));
    if (silence)
        QVERIFY(reads.pcm.mid(before, count * 4096) == QByteArray(count * 4096, '\0'));
    // Playback goes on at the tone's level.
    const qsizetype later = before + (count + 10) * 4096;
    QVERIFY(std::abs(odLevelDb(reads.pcm.mid(later - lost), 2) - odLevelDb(expected.mid(later), 2)) < 0.1);
}

void TestPlaylistDecoderM4A::refusedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("line");
    const QString parsing = QStringLiteral("[PlaylistItemDecoderM4A] M4A parsing failed");
    const QString open = QStringLiteral("[MP4Parse] File open error");
    QTest::newRow("missing file") << "gone.m4a" << open;
    QTest::newRow("folder") << "folder.m4a" << open;
    QTest::newRow("Apple Lossless") << "alac" << parsing;
    QTest::newRow("MP3 in MP4") << "mp3" << parsing;
    QTest::newRow("video track before the audio") << "video-then-audio" << parsing;
    QTest::newRow("fragmented") << "fragmented" << parsing;
    QTest::newRow("64-bit chunk offsets") << "co64" << parsing;
    QTest::newRow("text") << "text" << parsing;
    QTest::newRow("empty") << "empty" << parsing;
}

void TestPlaylistDecoderM4A::refusedFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, line);
    const QString m4a = file.endsWith(QLatin1String(".m4a")) ? path(file) : fixture(file);
    QVERIFY(!m4a.isEmpty());
    ODLogCapture log;
    PlaylistItemDecoderM4A decoder(m4a);
    QVERIFY(!decoder.init());
    QVERIFY2(log.count(line) == 1, qPrintable(log.lines().join(QLatin1Char('\n'))));
    short out[64];
    QCOMPARE(decoder.getData(sizeof(out), out), -1);
    QVERIFY(!decoder.seek(1));
}

void TestPlaylistDecoderM4A::nullBufferOrFailedInitGivesTheEnd()
{
    PlaylistItemDecoderM4A uninitialised(fixture("lc-stereo-44100"));
    short out[64];
    QCOMPARE(uninitialised.getData(sizeof(out), out), -1);
    QVERIFY(!uninitialised.seek(1));

    PlaylistItemDecoderM4A decoder(fixture("lc-stereo-44100"));
    QVERIFY(decoder.init());
    QCOMPARE(decoder.getData(4096, nullptr), -1);
    // Nothing was taken: the first piece is still the file's first.
    PlaylistItemDecoderM4A reference(fixture("lc-stereo-44100"));
    QVERIFY(reference.init());
    QCOMPARE(drainDecoder(&decoder).pcm, drainDecoder(&reference).pcm);
}

QTEST_GUILESS_MAIN(TestPlaylistDecoderM4A)
#include "tst_playlistdecoderm4a.moc"
