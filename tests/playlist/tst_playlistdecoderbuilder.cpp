// The decoder builder on a thread of its own, as the player runs it: every
// request is answered once, in order, with its tag; decoders arrive living on
// the thread that will read them; whatever cannot be played is answered with
// no decoder and the line that says why.

#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "decoderdrain.h"
#include "playlist/playlistitem.h"
#include "playlist/playlistitemdecoder.h"
#include "playlist/playlistitemdecoderbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <mpg123.h>
#include <sys/stat.h>

#include <memory>

namespace {

// One decoderCreated answer: the decoder, null when none could be made, and the tag sent with the
// request.
struct Answer {
    PlaylistItemDecoder* decoder;
    quint64 request;
};

PlaylistItemSource sourceOf(const QString& path)
{
    // The codec comes from the suffix alone. That is how text.mp3 reaches mpg123, and notes.txt
    // gets codec 0 in the expected log line.
    return PlaylistItemSource{path, PlaylistItem::extensionToCodec(QFileInfo(path).suffix())};
}

} // namespace

// Each test gets a new builder on a thread of its own, made in init and ended in cleanup. The
// builder is given a second thread, on which its decoders must live and be read.
class TestPlaylistDecoderBuilder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void answersEachRequestInOrderOnTheDecoderThread();
    void itemMayBeDeletedOnceRequested();
    void unplayableFilesGiveNoDecoder_data();
    void unplayableFilesGiveNoDecoder();
    void namesThatAreNotTextOpen();

private:
    QString path(const QString& name) const { return m_folder.filePath(name); }
    // Sends the requests to the builder thread as the generator does and
    // waits for all their answers.
    QList<Answer> request(const QList<PlaylistItemSource>& sources);

    QTemporaryDir m_folder;
    std::unique_ptr<QThread> m_builderThread;
    std::unique_ptr<QThread> m_decoderThread;
    PlaylistItemDecoderBuilder* m_builder = nullptr;
};

void TestPlaylistDecoderBuilder::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // mpg123 is set up once, before any MP3 decoder is made, and released in cleanupTestCase.
    QCOMPARE(mpg123_init(), int(MPG123_OK));
    QVERIFY(odMakeTone(path("tone.wav"), "sine=frequency=440", 44100, 2, 1));
    QVERIFY(odMakeTone(path("tone.flac"), "sine=frequency=440", 48000, 1, 1));
    QVERIFY(odMakeTone(path("tone.mp3"), "sine=frequency=440", 44100, 2, 1, {"-c:a", "libmp3lame"}));
    QVERIFY(odMakeTone(path("tone.m4a"), "sine=frequency=440", 44100, 2, 1, {"-c:a", "aac"}));
    QVERIFY(odMakeTone(path("alac.m4a"), "sine=frequency=440", 44100, 2, 1, {"-c:a", "alac"}));
    QVERIFY(odMakeTone(path("six.wav"), "sine=frequency=440", 44100, 6, 1));
    // Below what the converter can bring to 44100 Hz.
    QVERIFY(odMakeTone(path("100hz.wav"), "sine=frequency=20", 100, 1, 3));
    // A folder with an MP3 suffix, so the codec is MP3 but the path is not a file.
    QVERIFY(QDir(path(".")).mkdir("folder.mp3"));
    // Opening a FIFO blocks until a writer comes; a device never ends.
    QCOMPARE(mkfifo(QFile::encodeName(path("fifo.mp3")).constData(), 0600), 0);
    // A symbolic link whose target is the device; the expected answer names a device, not a link.
    QVERIFY(QFile::link("/dev/zero", path("zero.flac")));
    // Plain text under audio suffixes: each reaches the decoder for its suffix and must be refused
    // there.
    for (const char* name : {"notes.txt", "text.mp3", "text.wav", "text.m4a"}) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Just some words, not a single frame of audio in here.\n");
    }
    // The first 300 bytes of an MP3: not even one whole frame.
    QFile whole(path("tone.mp3"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QFile truncated(path("truncated.mp3"));
    QVERIFY(truncated.open(QIODevice::WriteOnly));
    truncated.write(whole.read(300));
}

void TestPlaylistDecoderBuilder::init()
{
    m_builderThread = std::make_unique<QThread>();
    m_decoderThread = std::make_unique<QThread>();
    // The builder is given the decoder thread, then moved to its own thread, before either thread
    // starts.
    m_builder = new PlaylistItemDecoderBuilder(m_decoderThread.get());
    m_builder->moveToThread(m_builderThread.get());
    // The builder is deleted when its thread finishes, so cleanup needs no delete of its own.
    connect(m_builderThread.get(), &QThread::finished, m_builder, &QObject::deleteLater);
    m_builderThread->start();
    m_decoderThread->start();
}

void TestPlaylistDecoderBuilder::cleanup()
{
    // The builder's thread stops first, so the builder is gone before the decoder thread it was
    // given stops and is freed.
    m_builderThread->quit();
    QVERIFY(m_builderThread->wait(60000));
    m_decoderThread->quit();
    QVERIFY(m_decoderThread->wait(60000));
    m_builderThread.reset();
    m_decoderThread.reset();
    // The builder was deleted with its thread; the pointer is cleared so nothing uses it.
    m_builder = nullptr;
}

void TestPlaylistDecoderBuilder::cleanupTestCase()
{
    mpg123_exit();
}

QList<Answer> TestPlaylistDecoderBuilder::request(const QList<PlaylistItemSource>& sources)
{
    QList<Answer> answers;
    // A local receiver in the test thread. The queued lambda runs while qWaitFor spins that
    // thread's events, so answers is only touched here. Destroying the receiver on return cuts off
    // any late answer to the dead list.
    QObject receiver;
    connect(m_builder, &PlaylistItemDecoderBuilder::decoderCreated, &receiver,
            [&answers](PlaylistItemDecoder* decoder, quint64 request) { answers << Answer{decoder, request}; },
            Qt::QueuedConnection);
    for (int i = 0; i < sources.size(); ++i) {
        const PlaylistItemSource source = sources.at(i);
        // Tags count from 100 in request order: three sources are tagged 100, 101 and 102.
        const quint64 tag = 100 + quint64(i);
        QMetaObject::invokeMethod(m_builder, "createDecoder", Qt::QueuedConnection,
                                  Q_ARG(PlaylistItemSource, source), Q_ARG(quint64, tag));
    }
    // On timeout only a warning is given and the partial list returned; the callers' size checks
    // then fail.
    if (!QTest::qWaitFor([&] { return answers.size() >= sources.size(); }, 60000))
        qWarning() << "only" << answers.size() << "of" << sources.size() << "answers came";
    return answers;
}

void TestPlaylistDecoderBuilder::answersEachRequestInOrderOnTheDecoderThread()
{
    const QList<Answer> answers = request({sourceOf(path("tone.wav")), sourceOf(path("gone.wav")),
                                           sourceOf(path("tone.mp3")), sourceOf(path("tone.flac")),
                                           sourceOf(path("tone.m4a"))});
    QCOMPARE(answers.size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(answers.at(i).request, quint64(100 + i));
    // gone.wav does not exist, so its answer, the second, carries no decoder but still comes in
    // its turn.
    QVERIFY(!answers.at(1).decoder);

    for (int i : {0, 2, 3, 4}) {
        PlaylistItemDecoder* decoder = answers.at(i).decoder;
        QVERIFY(decoder);
        // The decoder and all its children must already belong to the decoder thread when they
        // arrive.
        QCOMPARE(decoder->thread(), m_decoderThread.get());
        for (QObject* child : decoder->findChildren<QObject*>())
            QCOMPARE(child->thread(), m_decoderThread.get());
        // Read where the generator reads, and deleted there.
        DecoderDrain drain;
        // The lambda runs on the decoder thread while the test waits for it, so the decoder is
        // read and deleted on the thread that owns it.
        QMetaObject::invokeMethod(decoder, [&drain, decoder] { drain = drainDecoder(decoder); delete decoder; },
                                  Qt::BlockingQueuedConnection);
        QVERIFY(drain.ended);
        QCOMPARE(drain.emptyReads, 0);
        // Each tone is 1 s long, and the decoded length must be within 0.07 s of that.
        QVERIFY(std::abs(pcmSeconds(drain.pcm.size()) - 1.0) < 0.07);
    }
}

void TestPlaylistDecoderBuilder::itemMayBeDeletedOnceRequested()
{
    auto item = std::make_unique<PlaylistItem>(QUrl::fromLocalFile(path("tone.wav")));
    item->init();
    QCOMPARE(item->getCodec(), int(PlaylistItem::CodecWAV));
    // Only the source, copied out of the item, goes with the request.
    const PlaylistItemSource source = item->source();
    QObject receiver;
    PlaylistItemDecoder* made = nullptr;
    bool answered = false;
    connect(m_builder, &PlaylistItemDecoderBuilder::decoderCreated, &receiver,
            [&](PlaylistItemDecoder* decoder, quint64) { made = decoder; answered = true; }, Qt::QueuedConnection);
    // The playlist drops the row while the builder has the request in hand.
    QMetaObject::invokeMethod(m_builder, "createDecoder", Qt::QueuedConnection, Q_ARG(PlaylistItemSource, source),
                              Q_ARG(quint64, 1));
    // Freed before any answer can arrive, so the builder must work from the copied source alone;
    // the decoder's path still matches.
    item.reset();
    QVERIFY(QTest::qWaitFor([&] { return answered; }, 60000));
    QVERIFY(made);
    QCOMPARE(made->getPath(), path("tone.wav"));
    // Deleted on its own thread, as in the first test.
    QMetaObject::invokeMethod(made, [made] { delete made; }, Qt::BlockingQueuedConnection);
}

void TestPlaylistDecoderBuilder::unplayableFilesGiveNoDecoder_data()
{
    QTest::addColumn<QString>("file");
    // The line that says why (the start of it); empty when none is logged.
    QTest::addColumn<QString>("line");
    // A missing file gives no decoder and no expected line.
    QTest::newRow("file deleted after it was added") << "gone.mp3" << "";
    QTest::newRow("folder named like an MP3") << "folder.mp3" << "No decoder for %1: not a regular file (a folder)";
    QTest::newRow("FIFO named like an MP3") << "fifo.mp3" << "No decoder for %1: not a regular file (a named pipe)";
    QTest::newRow("/dev/zero linked as FLAC") << "zero.flac" << "No decoder for %1: not a regular file (a device)";
    // Text with an unknown suffix gets codec 0 and is refused before any file is read.
    QTest::newRow("text file") << "notes.txt"
                               << "Trying to create a PlaylistItemDecoder instance for a codec not yet supported: 0";
    QTest::newRow("text named .mp3") << "text.mp3" << "Error retrieving file format '%1' with MPG123 : ";
    QTest::newRow("MP3 cut inside its first frame") << "truncated.mp3"
                                                    << "Error retrieving file format '%1' with MPG123 : ";
    QTest::newRow("text named .wav") << "text.wav" << "Error creating the WAV decoder : ";
    QTest::newRow("6-channel WAV") << "six.wav" << "Unsupported number of channels on input file, leaving.";
    QTest::newRow("WAV at 100 Hz") << "100hz.wav" << "Unsupported sample rate on input file (100 Hz), leaving.";
    QTest::newRow("Apple Lossless M4A") << "alac.m4a" << "[PlaylistItemDecoderM4A] M4A parsing failed";
    QTest::newRow("text named .m4a") << "text.m4a" << "[PlaylistItemDecoderM4A] M4A parsing failed";
}

void TestPlaylistDecoderBuilder::unplayableFilesGiveNoDecoder()
{
    QFETCH(QString, file);
    QFETCH(QString, line);
    ODLogCapture log;
    const QList<Answer> answers = request({sourceOf(path(file))});
    QCOMPARE(answers.size(), 1);
    QVERIFY(!answers.at(0).decoder);
    QCOMPARE(answers.at(0).request, quint64(100));
    if (!line.isEmpty()) {
        // %1 becomes the full path of the file, as the builder logs it.
        const QString expected = line.contains(QLatin1String("%1")) ? line.arg(path(file)) : line;
        // A prefix match, since lines such as the mpg123 one continue with the library's own
        // message after the colon; all logged lines are printed on failure.
        QVERIFY2(log.containsPrefix(expected), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
}

void TestPlaylistDecoderBuilder::namesThatAreNotTextOpen()
{
    // Each decoder opens the file by its own bytes, Latin-1 on a UTF-8 system.
    QList<PlaylistItemSource> sources;
    for (const char* suffix : {"mp3", "flac", "m4a"}) {
        const QByteArray bytes = QFile::encodeName(path("tone.")) + suffix;
        // The name's é is written as the single byte 0xE9 in place of its two UTF-8 bytes, giving
        // a file name that is not valid UTF-8.
        const QByteArray renamed = QFile::encodeName(path("caf\u00e9.")).replace("\xc3\xa9", "\xe9") + suffix;
        // Copied to a fixed name and then renamed by raw bytes. Because copy moves it away each
        // pass, the next QFile::copy finds no "copy" in its way.
        QVERIFY(QFile::copy(QFile::decodeName(bytes), path("copy")));
        QCOMPARE(::rename(QFile::encodeName(path("copy")).constData(), renamed.constData()), 0);
        // The path is rebuilt from the raw bytes; its suffix must still give the codec, as the
        // check below confirms.
        sources << sourceOf(PlaylistItem::fileNameFromBytes(renamed));
        QCOMPARE(sources.last().codec, PlaylistItem::extensionToCodec(suffix));
    }
    const QList<Answer> answers = request(sources);
    QCOMPARE(answers.size(), 3);
    for (const Answer& answer : answers) {
        PlaylistItemDecoder* decoder = answer.decoder;
        QVERIFY(decoder);
        DecoderDrain drain;
        QMetaObject::invokeMethod(decoder, [&drain, decoder] { drain = drainDecoder(decoder); delete decoder; },
                                  Qt::BlockingQueuedConnection);
        QVERIFY(drain.ended);
        // Each renamed file must open and decode to its one second of tone.
        QVERIFY(std::abs(pcmSeconds(drain.pcm.size()) - 1.0) < 0.07);
    }
}

QTEST_GUILESS_MAIN(TestPlaylistDecoderBuilder)
#include "tst_playlistdecoderbuilder.moc"
