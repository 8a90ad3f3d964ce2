/*
 * Feeds decoded audio from the current playlist item into a PlaylistAudioInput, on a thread of its
 * own. The playlist steers it through queued play, stop, seek and pause slots; each play asks a
 * builder on a second thread for a decoder, and the answer comes back to handleDecoderCreated
 * tagged with a request number, so an answer for an item already replaced is dropped.
 * sendAudioData pulls chunks from the decoder while the input has room, prompted by the input's
 * read reports or by a single-shot retry timer. run must have run on the generator thread before
 * any audio moves, since it makes the buffer and timer; shutdown ends the builder thread before
 * the generator's.
 */
#include "playlistaudiogenerator.h"

#include "playlist.h"
#include "playlistaudioinput.h"
#include "playlistitemdecoder.h"
#include "playlistitemdecoderbuilder.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

#include <mpg123.h>

// Made without a parent so it can move to its thread; both threads delete themselves once they
// finish, and the builder thread starts here while the generator thread waits for start().
PlaylistAudioGenerator::PlaylistAudioGenerator(PlaylistAudioInput* input)
    : QObject(nullptr)
    , m_generatorThread(new QThread)
    , m_builderThread(new QThread)
    , m_input(input)
{
    qDebug() << "***PlaylistAudioGenerator::PlaylistAudioGenerator";
    qRegisterMetaType<PlaylistItemSource>("PlaylistItemSource");
    qRegisterMetaType<PlaylistItemDecoder*>("PlaylistItemDecoder*");

    m_generatorThread->setObjectName(QStringLiteral("playlist_generator_thread"));
    // Moved before its thread starts, so run and every queued slot execute on the generator
    // thread.
    moveToThread(m_generatorThread);
    connect(m_generatorThread, &QThread::started, this, &PlaylistAudioGenerator::run);
    // QThread::quit is thread-safe: called directly, so ending does not wait
    // for the GUI thread's event loop (which may be blocked waiting for us).
    connect(this, &PlaylistAudioGenerator::finished, m_generatorThread, &QThread::quit, Qt::DirectConnection);
    connect(this, &PlaylistAudioGenerator::finished, this, &QObject::deleteLater);
    connect(m_generatorThread, &QThread::finished, m_generatorThread, &QObject::deleteLater);

    m_builderThread->setObjectName(QStringLiteral("playlist_decoder_builder_thread"));
    m_builder = new PlaylistItemDecoderBuilder(m_generatorThread);
    m_builder->moveToThread(m_builderThread);
    connect(this, &PlaylistAudioGenerator::finished, m_builderThread, &QThread::quit, Qt::DirectConnection);
    connect(m_builderThread, &QThread::finished, m_builder, &QObject::deleteLater);
    connect(m_builderThread, &QThread::finished, m_builderThread, &QObject::deleteLater);

    connect(this, &PlaylistAudioGenerator::playItemSignal, m_builder, &PlaylistItemDecoderBuilder::createDecoder,
            Qt::QueuedConnection);
    connect(m_builder, &PlaylistItemDecoderBuilder::decoderCreated, this,
            &PlaylistAudioGenerator::handleDecoderCreated, Qt::QueuedConnection);
    m_builderThread->start(QThread::InheritPriority);

    // Without an input, sendAudioData returns at once and nothing is played.
    if (m_input) {
        connect(m_input, &PlaylistAudioInput::audioDataRead, this, &PlaylistAudioGenerator::updateDataRead,
                Qt::QueuedConnection);
        connect(this, &PlaylistAudioGenerator::playlistStateChanged, m_input, &PlaylistAudioInput::playlistSetState,
                Qt::QueuedConnection);
    }
}

// m_chunkSize is only set by run, so mpg123_exit is called only when run has called mpg123_init.
PlaylistAudioGenerator::~PlaylistAudioGenerator()
{
    qDebug() << "***PlaylistAudioGenerator::~PlaylistAudioGenerator";
    delete m_decoder;
    m_decoder = nullptr;
    delete[] m_buffer;
    if (m_chunkSize > 0)
        mpg123_exit();
}

bool PlaylistAudioGenerator::start()
{
    qDebug() << "***PlaylistAudioGenerator::start()";
    m_generatorThread->start(QThread::InheritPriority);
    return true;
}

// Called from outside both threads, as it blocks on wait(). A generator thread that never started
// has no event loop to delete anything, so both objects are deleted here.
void PlaylistAudioGenerator::shutdown(PlaylistAudioGenerator* generator)
{
    if (!generator)
        return;
    QThread* generatorThread = generator->m_generatorThread;
    QThread* builderThread = generator->m_builderThread;
    // The builder first: a decoder it has already handed over is then queued
    // ahead of finish() and deleted by the generator, not lost.
    builderThread->quit();
    builderThread->wait();
    if (generatorThread->isRunning()) {
        // The generator is deleted on its own thread as that ends.
        QMetaObject::invokeMethod(generator, [generator] { generator->finish(); }, Qt::QueuedConnection);
        generatorThread->wait();
    } else {
        delete generator;
        delete generatorThread;
    }
}

// Every link is queued, as the generator lives on its own thread. playItemFinished(true, false)
// reaches Playlist::next as doNotReset true, userNext false.
void PlaylistAudioGenerator::connectPlaylist(Playlist* playlist, PlaylistAudioGenerator* generator)
{
    connect(playlist, &Playlist::playItem, generator, &PlaylistAudioGenerator::playItem, Qt::QueuedConnection);
    connect(generator, &PlaylistAudioGenerator::playItemStarted, playlist, &Playlist::playItemResult,
            Qt::QueuedConnection);
    connect(playlist, &Playlist::stopItem, generator, &PlaylistAudioGenerator::stopItem, Qt::QueuedConnection);
    connect(playlist, &Playlist::seekItem, generator, &PlaylistAudioGenerator::seekItem, Qt::QueuedConnection);
    connect(playlist, &Playlist::pauseItem, generator, &PlaylistAudioGenerator::pauseItem, Qt::QueuedConnection);
    connect(generator, &PlaylistAudioGenerator::playItemFinished, playlist, &Playlist::next, Qt::QueuedConnection);
    connect(generator, &PlaylistAudioGenerator::playItemProgress, playlist, &Playlist::updatePlayProgress,
            Qt::QueuedConnection);
}

void PlaylistAudioGenerator::finish()
{
    dropDecoder();
    emit finished();
}

// The buffer holds 2 * kChunkBytes bytes as shorts; the retry timer is parented to this object, so
// it lives and fires on the generator thread.
void PlaylistAudioGenerator::run()
{
    qDebug() << "***PlaylistAudioGenerator::run()";
    m_chunkSize = kChunkBytes;
    m_buffer = new short[2 * kChunkBytes / sizeof(short)];
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(kRetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &PlaylistAudioGenerator::sendAudioData);

    const int result = mpg123_init();
    if (result != MPG123_OK) {
        qDebug().noquote().nospace() << "Error initializing MPG123 : " << mpg123_plain_strerror(result);
        emit internalError(QStringLiteral("Error initializing an internal library."));
    }
}

// Clearing both flags makes handleDecoderCreated drop any decoder still on its way;
// m_requestInFlight stays set, as that request is still at the builder.
void PlaylistAudioGenerator::dropDecoder()
{
    m_waitingForDecoder = false;
    m_hasPendingItem = false;
    if (m_retryTimer)
        m_retryTimer->stop();
    delete m_decoder;
    m_decoder = nullptr;
}

void PlaylistAudioGenerator::playItem(PlaylistItemSource item, bool doNotReset)
{
    qDebug().noquote().nospace() << "PlaylistAudioGenerator::playItem() with codec " << item.codec << " - filename "
                                 << item.path;
    // Following on from an item that ended, its end still in the input plays
    // out first, even if this item is held paused at once.
    if (m_input) {
        if (doNotReset)
            m_input->keepQueuedAudio();
        else
            m_input->reset();
    }
    if (m_decoder)
        qDebug() << "Destroying previous decoder";
    dropDecoder();

    m_paused = false;
    emit playlistStateChanged(false);

    // The builder gets one request at a time: a newer item waits in m_pendingItem, and a later
    // play overwrites it, so only the last one is asked for.
    m_waitingForDecoder = true;
    if (m_requestInFlight) {
        m_pendingItem = item;
        m_hasPendingItem = true;
        return;
    }
    requestDecoder(item);
}

void PlaylistAudioGenerator::requestDecoder(const PlaylistItemSource& item)
{
    // Each request gets the next number; only an answer carrying the current number can be used.
    m_requestInFlight = true;
    emit playItemSignal(item, ++m_request);
}

// Example: play A sends request 1; play B arrives first, so B is held pending. Answer 1 then
// matches m_request, clearing the in-flight flag, but is dropped for the pending item, and B goes
// out as request 2.
void PlaylistAudioGenerator::handleDecoderCreated(PlaylistItemDecoder* decoder, quint64 request)
{
    if (request == m_request)
        m_requestInFlight = false;
    if (request != m_request || !m_waitingForDecoder || m_hasPendingItem) {
        // Made for an item that was stopped or replaced while the builder
        // worked: its answer would restart or confuse the playlist.
        qDebug() << "PlaylistAudioGenerator::handleDecoderCreated() dropping a decoder for a stale request";
        delete decoder;
        if (m_hasPendingItem && !m_requestInFlight) {
            m_hasPendingItem = false;
            requestDecoder(m_pendingItem);
        }
        return;
    }
    m_waitingForDecoder = false;
    m_position = 0;
    m_bytesPlayed = 0;

    // A null decoder means the builder failed; the playlist learns it through
    // playItemResult(false).
    if (!decoder) {
        qDebug() << "  ==> Error initializing decoder";
        emit playItemStarted(false);
        return;
    }
    qDebug() << "PlaylistAudioGenerator::handleDecoderCreated() decoder created and ready";
    qDebug() << "  ==> SUCCESS initializing decoder";
    delete m_decoder;
    m_decoder = decoder;
    emit playItemStarted(true);
    // Fills the input at once instead of waiting for a read report that an empty input would not
    // send.
    sendAudioData();
}

void PlaylistAudioGenerator::sendAudioData()
{
    if (!m_input || !m_buffer)
        return;
    for (;;) {
        // Whole stereo frames only, so the input never holds half a frame.
        const int free = m_input->getFreeSpaceInBytes() & ~3;
        if (free <= 0 || !m_decoder)
            return;
        // n > 0 is bytes written to m_buffer, -1 the end of the item, anything else nothing ready
        // yet.
        const int n = m_decoder->getData(static_cast<unsigned int>(qMin(free, m_chunkSize)), m_buffer);
        if (n > 0) {
            m_input->handleAudioData(m_buffer, static_cast<unsigned long>(n));
            continue;
        }
        if (n == -1) {
            // The playlist's next item then keeps this item's queued audio (doNotReset), so its
            // end plays out.
            emit playItemFinished(true, false);
            qDebug() << "***PlaylistAudioGenerator::stopItem";
            dropDecoder();
            return;
        }
        // Nothing ready yet. A read report would retry, but with an empty
        // input none comes: ask again shortly.
        if (!m_paused && m_input->getFilledBytes() < kRefillBelowBytes)
            m_retryTimer->start();
        return;
    }
}

void PlaylistAudioGenerator::updatePosition()
{
    // Milliseconds, truncated: e.g. m_bytesPlayed of 2.5 × kBytesPerSecond gives 2500.
    m_position = static_cast<int>(m_bytesPlayed * 1000 / kBytesPerSecond);
}

void PlaylistAudioGenerator::updateDataRead(int readInBytes, int remainingInBytes)
{
    // Counts bytes the input has consumed, not bytes decoded, so the position follows what was
    // heard.
    m_bytesPlayed += readInBytes;
    updatePosition();
    if (m_decoder)
        emit playItemProgress(m_position);
    // Refills only once the input runs low, so the decoder is not polled on every report.
    if (remainingInBytes < kRefillBelowBytes)
        sendAudioData();
}

void PlaylistAudioGenerator::stopItem()
{
    qDebug() << "***PlaylistAudioGenerator::stopItem";
    dropDecoder();
}

void PlaylistAudioGenerator::seekItem(int offsetInSeconds)
{
    if (!m_decoder)
        return;
    // Audio already queued belongs to the old position and is discarded before the decoder jumps.
    if (m_input)
        m_input->reset();
    if (m_decoder->seek(offsetInSeconds)) {
        // The position is taken from the requested offset, as no bytes from the new point have
        // been played yet.
        m_bytesPlayed = qint64(offsetInSeconds) * kBytesPerSecond;
        updatePosition();
        emit playItemProgress(m_position);
        sendAudioData();
        return;
    }
    // The item cannot go on from here: end it, so the playlist moves on
    // instead of playing silence.
    qDebug() << "***PlaylistAudioGenerator::stopItem";
    dropDecoder();
    emit playItemFinished(true, false);
}

void PlaylistAudioGenerator::pauseItem(bool paused)
{
    qDebug().noquote().nospace() << "PlaylistAudioGenerator::pauseItem(" << (paused ? "true" : "false") << ")";
    m_paused = paused;
    // Stopping the timer keeps a pending retry from refilling the input while paused.
    if (paused && m_retryTimer)
        m_retryTimer->stop();
    emit playlistStateChanged(paused);
    if (!paused)
        sendAudioData();
}
