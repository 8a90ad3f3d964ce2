// The playlist playing into the mix: the real playlist, generator, decoder
// builder and decoders, and the pull input pulled on a clock by a stand-in for
// the broadcast engine, judged by ffmpeg and by the tones heard.

#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "common/odtestenvironment.h"
#include "pacedpuller.h"
#include "playlist/playlist.h"
#include "playlist/playlistaudiogenerator.h"
#include "playlist/playlistaudioinput.h"
#include "playlist/playlistitemdecoder.h"
#include "playlist/playlistshuffler.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kFrameBytes = 4;
constexpr int kRate = 44100;

// Seconds of `frames` stereo frames.
double seconds(qint64 frames)
{
    return double(frames) / kRate;
}

// What the engine's side of the wiring hears back, kept on the test thread.
struct Reports : public QObject
{
    explicit Reports(PlaylistAudioGenerator* generator)
    {
        connect(generator, &PlaylistAudioGenerator::playItemProgress, this,
                [this](int ms) { progress << ms; }, Qt::QueuedConnection);
        connect(generator, &PlaylistAudioGenerator::playItemFinished, this, [this] { ++finished; },
                Qt::QueuedConnection);
        connect(generator, &PlaylistAudioGenerator::playItemStarted, this,
                [this](bool ok) { started << ok; }, Qt::QueuedConnection);
    }
    QList<int> progress;
    QList<bool> started;
    int finished = 0;
};

} // namespace

class TestPlaylistGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pullInputDelivery_data();
    void pullInputDelivery();

    void itemsJoinWithoutGap_data();
    void itemsJoinWithoutGap();
    void pauseHoldsThePositionAndStopsReads();
    void heldNextItemLetsTheEndedOnePlayOut();
    void seekPlaysFromTheNewPlace();
    void stopLeavesAtMostTheBufferedTail();
    void rapidNextsKeepOnlyTheNewestDecoder();
    void failedSeekMovesOn();
    void unplayableItemsAreSkipped();
    void shuffleTriesAMissingFileOncePerPass_data();
    void shuffleTriesAMissingFileOncePerPass();

private:
    // A playlist wired to a generator feeding an input that `chunkFrames`
    // frames every `periodMs` are pulled from.
    void setUpChain(unsigned long chunkFrames = 4410, double periodMs = 100.0);
    QString file(const QString& name) const { return QDir(m_folder.path()).filePath(name); }
    bool waitForFrames(qint64 frames, int timeoutMs = 20000);
    // The tone of the next second pulled (0 when none came).
    double toneHeardNext();

    QTemporaryDir m_folder;
    std::unique_ptr<Playlist> m_playlist;
    std::unique_ptr<PlaylistAudioInput> m_input;
    PlaylistAudioGenerator* m_generator = nullptr;
    std::unique_ptr<PacedPuller> m_puller;
    std::unique_ptr<Reports> m_reports;
};

void TestPlaylistGenerator::initTestCase()
{
    QVERIFY(m_folder.isValid());
    const QStringList mp3 = {"-c:a", "libmp3lame", "-b:a", "64k"};
    QVERIFY(odMakeTone(file("a440.mp3"), "sine=frequency=440", 22050, 1, 2.0, mp3));
    QVERIFY(odMakeTone(file("b880.wav"), "sine=frequency=880", 48000, 2, 2.0));
    // 440 Hz for 30 s, then 880 Hz: where a seek lands can be heard.
    QVERIFY(odMakeTone(file("long.mp3"), "aevalsrc=0.3*sin(2*PI*if(lt(t\\,30)\\,440\\,880)*t)", 44100, 2, 40.0,
                       {"-c:a", "libmp3lame", "-b:a", "128k"}));
    QFile corrupt(file("corrupt.mp3"));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray(20000, 'x'));
}

void TestPlaylistGenerator::setUpChain(unsigned long chunkFrames, double periodMs)
{
    m_playlist = std::make_unique<Playlist>(QStringLiteral("Default playlist"));
    m_input = std::make_unique<PlaylistAudioInput>(nullptr, QStringLiteral("Playlist"));
    m_generator = new PlaylistAudioGenerator(m_input.get());
    m_reports = std::make_unique<Reports>(m_generator);
    PlaylistAudioGenerator::connectPlaylist(m_playlist.get(), m_generator);
    m_generator->start();
    m_puller = std::make_unique<PacedPuller>(m_input.get(), chunkFrames, periodMs);
    m_puller->start();
}

void TestPlaylistGenerator::cleanup()
{
    if (m_playlist)
        m_playlist->stop();
    // The generator writes the input: it goes first.
    PlaylistAudioGenerator::shutdown(m_generator);
    m_generator = nullptr;
    m_reports.reset();
    m_puller.reset();
    m_input.reset();
    m_playlist.reset();
    QCOMPARE(PlaylistItemDecoder::liveCount(), 0);
}

bool TestPlaylistGenerator::waitForFrames(qint64 frames, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (m_puller->deliveredFrames() < frames) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

double TestPlaylistGenerator::toneHeardNext()
{
    const qint64 mark = m_puller->heardFrames();
    if (!waitForFrames(m_puller->deliveredFrames() + kRate))
        return 0;
    return odToneFrequency(m_puller->heard().mid(int(mark * kFrameBytes)), kRate, 2, 0.1, 0.9);
}

void TestPlaylistGenerator::pullInputDelivery_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("stockedBytes");
    QTest::addColumn<int>("askedFrames");
    QTest::addColumn<int>("deliveredFrames");
    QTest::addColumn<int>("remainingBytes");

    QTest::newRow("paused") << true << 17640 << 4410 << 0 << -1;
    QTest::newRow("short") << false << 10000 << 4410 << 2500 << 0;
    QTest::newRow("full") << false << 176400 << 4410 << 4410 << 158760;
    QTest::newRow("empty") << false << 0 << 512 << 0 << -1;
}

void TestPlaylistGenerator::pullInputDelivery()
{
    QFETCH(bool, paused);
    QFETCH(int, stockedBytes);
    QFETCH(int, askedFrames);
    QFETCH(int, deliveredFrames);
    QFETCH(int, remainingBytes);

    PlaylistAudioInput input(nullptr, QStringLiteral("Playlist"));
    QCOMPARE(input.getDeviceName(), QStringLiteral("Playlist"));
    QCOMPARE(input.getFreeSpaceInBytes(), 176400);
    QVERIFY(input.isPaused());
    input.playlistSetState(paused);

    const QByteArray stock = odToneS16(seconds(stockedBytes / kFrameBytes), 440, 440);
    input.handleAudioData(reinterpret_cast<const short*>(stock.constData()), stockedBytes);
    QCOMPARE(input.getFreeSpaceInBytes(), 176400 - stockedBytes);

    QSignalSpy reads(&input, &PlaylistAudioInput::audioDataRead);
    std::vector<short> out(size_t(askedFrames) * 2, 0);
    unsigned long frames = askedFrames;
    input.getData(out.data(), frames);
    QCOMPARE(int(frames), deliveredFrames);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()), deliveredFrames * kFrameBytes),
             stock.left(deliveredFrames * kFrameBytes));
    if (remainingBytes < 0) {
        QCOMPARE(reads.count(), 0);
    } else {
        QCOMPARE(reads.count(), 1);
        QCOMPARE(reads.at(0).at(0).toInt(), deliveredFrames * kFrameBytes);
        QCOMPARE(reads.at(0).at(1).toInt(), remainingBytes);
    }
    input.reset();
    QCOMPARE(input.getFreeSpaceInBytes(), 176400);
}

void TestPlaylistGenerator::itemsJoinWithoutGap_data()
{
    QTest::addColumn<int>("chunkFrames");
    QTest::addColumn<double>("periodMs");
    QTest::newRow("device buffers") << 512 << 512 * 1000.0 / kRate;
    QTest::newRow("silence feed") << 4410 << 100.0;
}

void TestPlaylistGenerator::itemsJoinWithoutGap()
{
    QFETCH(int, chunkFrames);
    QFETCH(double, periodMs);

    setUpChain(chunkFrames, periodMs);
    m_playlist->addItem(file("a440.mp3"), -1);
    m_playlist->addItem(file("b880.wav"), -1);
    QVERIFY(m_playlist->start());

    // The list stops after the second item; then its tail plays out.
    QTRY_COMPARE_WITH_TIMEOUT(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_input->getFilledBytes(), 0, 10000);
    QTest::qWait(int(periodMs) * 3);
    m_puller->stop();

    QCOMPARE(m_reports->started, (QList<bool>{true, true}));
    QCOMPARE(m_reports->finished, 2);
    QCOMPARE(m_playlist->getCurrentIndex(), -1);

    const double delivered = seconds(m_puller->deliveredFrames());
    const QByteArray heard = m_puller->heard();
    QVERIFY2(qAbs(delivered - 4.0) <= 0.05, qPrintable(QString::number(delivered)));
    // Every gap the engine would have filled with silence lengthens this.
    QVERIFY2(qAbs(seconds(heard.size() / kFrameBytes) - 4.0) <= 0.05,
             qPrintable(QString::number(seconds(heard.size() / kFrameBytes))));

    const QString wav = file(QStringLiteral("heard%1.wav").arg(chunkFrames));
    {
        const ODMediaRun run = odRunMediaTool("ffmpeg", {"-y", "-v", "error", "-f", "s16le", "-ar", "44100", "-ac", "2",
                                                         "-i", "pipe:0", wav},
                                              heard);
        QVERIFY2(run.ran && run.exitCode == 0, qPrintable(run.errors));
    }
    const ODMediaRun detect = odRunMediaTool(
        "ffmpeg", {"-hide_banner", "-nostats", "-i", wav, "-af", "silencedetect=noise=-50dB:d=0.01", "-f", "null", "-"});
    QVERIFY2(detect.ran && detect.exitCode == 0, qPrintable(detect.errors));
    QVERIFY2(!detect.errors.contains("silence_start"), qPrintable(detect.errors));

    QVERIFY(qAbs(odToneFrequency(heard, kRate, 2, 0.2, 1.8) - 440) < 5);
    QVERIFY(qAbs(odToneFrequency(heard, kRate, 2, 0.2, 1.8, 1) - 440) < 5);
    QVERIFY(qAbs(odToneFrequency(heard, kRate, 2, 2.2, 3.8) - 880) < 5);
    QVERIFY(qAbs(odToneFrequency(heard, kRate, 2, 2.2, 3.8, 1) - 880) < 5);
}

void TestPlaylistGenerator::pauseHoldsThePositionAndStopsReads()
{
    setUpChain();
    m_playlist->addItem(file("long.mp3"), -1);
    QVERIFY(m_playlist->start());
    QVERIFY(waitForFrames(kRate / 2));

    ODLogCapture log;
    m_playlist->pause();
    QVERIFY(log.waitFor("PlaylistAudioInput::playlistSetState(true)", 10000));
    const qint64 held = m_puller->deliveredFrames();
    // The generator counts the position from what was read: every report
    // is in flight by now.
    QTRY_VERIFY(!m_reports->progress.isEmpty() && m_reports->progress.last() == int(held * kFrameBytes * 1000 / 176400));
    const int position = m_reports->progress.last();
    const int reports = m_reports->progress.size();

    QTest::qWait(1000);
    QCOMPARE(m_puller->deliveredFrames(), held);
    QCOMPARE(m_reports->progress.size(), reports);
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_PAUSED);
    QCOMPARE(m_playlist->getCurrentPosition(), position / 1000);

    m_playlist->pauseOrResume();
    QVERIFY(waitForFrames(held + kRate / 2));
    QTRY_VERIFY(m_reports->progress.last() > position);
}

void TestPlaylistGenerator::heldNextItemLetsTheEndedOnePlayOut()
{
    // Single-track mode: at the end of the 440 Hz item the 880 Hz one is
    // loaded and held paused.
    setUpChain();
    m_playlist->setSingleTrackMode(true);
    m_playlist->addItem(file("a440.mp3"), -1);
    m_playlist->addItem(file("b880.wav"), -1);
    QVERIFY(m_playlist->start());
    QTRY_COMPARE_WITH_TIMEOUT(m_playlist->getState(), Playlist::PLAYLIST_STATE_PAUSED, 20000);
    QCOMPARE(m_playlist->getCurrentIndex(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_reports->started.size(), 2, 10000);

    // The end of the first item still plays, all of it, and then nothing.
    qint64 held = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const qint64 before = m_puller->deliveredFrames();
            QTest::qWait(400);
            held = m_puller->deliveredFrames();
            return held == before;
        }(),
        20000);
    QVERIFY2(qAbs(seconds(held) - 2.0) <= 0.05, qPrintable(QString::number(seconds(held))));
    const QByteArray first = m_puller->heard();
    const double end = seconds(first.size() / kFrameBytes);
    QVERIFY(qAbs(odToneFrequency(first, kRate, 2, end - 0.4, end) - 440) < 5);
    QCOMPARE(m_reports->progress.isEmpty() ? 0 : m_reports->progress.last(), 0);

    // Resumed, the held item plays from its start: no 440 Hz first.
    m_playlist->pauseOrResume();
    QVERIFY(waitForFrames(held + kRate));
    QByteArray after = m_puller->heard().mid(first.size());
    const auto* samples = reinterpret_cast<const qint16*>(after.constData());
    int silent = 0;
    while (silent < after.size() / 2 && samples[silent] == 0)
        ++silent;
    after = after.mid(silent / 2 * kFrameBytes);
    const double tone = odToneFrequency(after, kRate, 2, 0.0, 0.5);
    QVERIFY2(qAbs(tone - 880) < 5, qPrintable(QString::number(tone)));

    // Its position counts its own audio only.
    ODLogCapture log;
    m_playlist->pause();
    QVERIFY(log.waitFor("PlaylistAudioInput::playlistSetState(true)", 10000));
    const qint64 second = m_puller->deliveredFrames() - held;
    QTRY_COMPARE(m_reports->progress.last(), int(second * kFrameBytes * 1000 / 176400));
}

void TestPlaylistGenerator::seekPlaysFromTheNewPlace()
{
    setUpChain();
    m_playlist->addItem(file("long.mp3"), -1);
    QVERIFY(m_playlist->start());
    QVERIFY(waitForFrames(kRate / 2));

    m_playlist->seek(30);
    QTRY_VERIFY_WITH_TIMEOUT(m_reports->progress.contains(30000), 10000);
    QTRY_COMPARE(m_playlist->getCurrentPosition(), 30);
    // The input was emptied before the report: what is pulled from here on
    // comes from 30 s on, where the tone is 880 Hz.
    const double tone = toneHeardNext();
    QVERIFY2(qAbs(tone - 880) < 5, qPrintable(QString::number(tone)));
    QTRY_VERIFY(m_reports->progress.last() > 30000);
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_PLAYING);
}

void TestPlaylistGenerator::stopLeavesAtMostTheBufferedTail()
{
    setUpChain(512, 512 * 1000.0 / kRate);
    m_playlist->addItem(file("long.mp3"), -1);
    QVERIFY(m_playlist->start());
    QVERIFY(waitForFrames(kRate / 2));

    ODLogCapture log;
    m_playlist->stop();
    QVERIFY(log.waitFor("***PlaylistAudioGenerator::stopItem", 10000));
    const qint64 atStop = m_puller->deliveredFrames();
    QTRY_COMPARE_WITH_TIMEOUT(m_input->getFilledBytes(), 0, 10000);
    QTest::qWait(200);
    const qint64 tail = m_puller->deliveredFrames() - atStop;
    QVERIFY2(tail <= kRate, qPrintable(QString::number(tail)));
    QCOMPARE(PlaylistItemDecoder::liveCount(), 0);
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
}

void TestPlaylistGenerator::rapidNextsKeepOnlyTheNewestDecoder()
{
    setUpChain();
    m_playlist->addItem(file("a440.mp3"), -1);
    m_playlist->addItem(file("long.mp3"), -1);
    m_playlist->addItem(file("b880.wav"), -1);
    m_playlist->toggleRepeat(true);
    QVERIFY(m_playlist->start());
    for (int i = 0; i < 100; ++i)
        m_playlist->next(false, true);
    QCOMPARE(m_playlist->getCurrentIndex(), 100 % 3);

    // Only the answer to the last request is played and reported.
    QTRY_COMPARE_WITH_TIMEOUT(m_reports->started.size(), 1, 20000);
    QCOMPARE(m_reports->started.first(), true);
    QTRY_COMPARE_WITH_TIMEOUT(PlaylistItemDecoder::liveCount(), 1, 20000);
    QVERIFY(qAbs(toneHeardNext() - 440) < 5);
    QCOMPARE(PlaylistItemDecoder::liveCount(), 1);
    QCOMPARE(m_reports->started.size(), 1);

    for (int i = 0; i < 100; ++i)
        m_playlist->next(false, true);
    m_playlist->stop();
    QTRY_COMPARE_WITH_TIMEOUT(PlaylistItemDecoder::liveCount(), 0, 20000);
    QTest::qWait(500);
    QCOMPARE(PlaylistItemDecoder::liveCount(), 0);
    QCOMPARE(m_reports->started.size(), 1);
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
}

void TestPlaylistGenerator::failedSeekMovesOn()
{
    setUpChain();
    m_playlist->addItem(file("b880.wav"), -1);
    m_playlist->addItem(file("a440.mp3"), -1);
    QVERIFY(m_playlist->start());
    QTRY_COMPARE(m_reports->started.size(), 1);

    // Past the end of the file, which the playlist's own duration check would
    // have caught: the decoder refuses it.
    QMetaObject::invokeMethod(m_generator, [this] { m_generator->seekItem(10); });
    QTRY_COMPARE_WITH_TIMEOUT(m_playlist->getCurrentIndex(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_reports->started.size(), 2, 10000);
    QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_PLAYING);
    QVERIFY(qAbs(toneHeardNext() - 440) < 5);
}

void TestPlaylistGenerator::unplayableItemsAreSkipped()
{
    setUpChain();
    m_playlist->addItem(file("corrupt.mp3"), -1);
    m_playlist->addItem(file("gone.wav"), -1);
    m_playlist->addItem(m_folder.path(), -1);
    m_playlist->addItem(file("a440.mp3"), -1);
    QVERIFY(m_playlist->start());

    QTRY_COMPARE_WITH_TIMEOUT(m_reports->started, (QList<bool>{false, false, false, true}), 20000);
    QCOMPARE(m_playlist->getCurrentIndex(), 3);
    QCOMPARE(m_playlist->failedRowCount(), 3);
    QVERIFY(waitForFrames(kRate));
    QVERIFY(qAbs(odToneFrequency(m_puller->heard(), kRate, 2, 0.1, 0.9) - 440) < 5);
    QTRY_COMPARE_WITH_TIMEOUT(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED, 20000);
    // The generator thread lets the last decoder go after its end report,
    // which is what stops the playlist: on a busy machine that comes later.
    QTRY_COMPARE_WITH_TIMEOUT(PlaylistItemDecoder::liveCount(), 0, 20000);
}

void TestPlaylistGenerator::shuffleTriesAMissingFileOncePerPass_data()
{
    QTest::addColumn<bool>("repeat");

    QTest::newRow("no repeat: the list stops") << false;
    QTest::newRow("repeat: the playable rows go on") << true;
}

void TestPlaylistGenerator::shuffleTriesAMissingFileOncePerPass()
{
    QFETCH(bool, repeat);

    // Pulled four times faster than it plays: two seconds of a track last
    // half a second here.
    setUpChain(4410, 25.0);
    m_playlist->addItem(file("a440.mp3"), -1);
    m_playlist->addItem(file("b880.wav"), -1);
    m_playlist->addItem(file("gone.mp3"), -1);
    m_playlist->toggleRepeat(repeat);
    m_playlist->toggleShuffle(true);
    QTRY_VERIFY(m_playlist->shuffler()->isInitialised());

    ODLogCapture log;
    QVERIFY(m_playlist->start());
    if (!repeat) {
        // Both tracks play, the missing file is tried once, and the pass ends.
        QTRY_COMPARE_WITH_TIMEOUT(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED, 30000);
        QTest::qWait(500);
        QCOMPARE(m_reports->started.count(true), 2);
        QCOMPARE(m_reports->started.count(false), 1);
        QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_STOPPED);
    } else {
        // Six plays of the two tracks; the missing file sits out for a round
        // of the list after each try.
        QTRY_VERIFY_WITH_TIMEOUT(m_reports->started.count(true) >= 6, 60000);
        QVERIFY2(m_reports->started.count(false) <= 4,
                 qPrintable(QStringLiteral("%1 tries").arg(m_reports->started.count(false))));
        QCOMPARE(m_playlist->getState(), Playlist::PLAYLIST_STATE_PLAYING);
    }
    const int failures = log.count(QStringLiteral("Item not supported, moving to the next one"));
    QCOMPARE(failures, m_reports->started.count(false));
    // A handful of lines per item, not a flood.
    QVERIFY2(log.lines().size() < 40 * m_reports->started.size(),
             qPrintable(QStringLiteral("%1 lines logged").arg(log.lines().size())));
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestPlaylistGenerator)

#include "tst_playlistgenerator.moc"
