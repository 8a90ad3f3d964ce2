/*
 * Implements the pull input as a one-second ring: the generator writes PCM into it, and getData
 * reads whole frames under m_readMutex. Each read is reported, minus bytes that belong to items
 * already ended. keepQueuedAudio marks what the ring holds as ended, and reset empties it.
 */
#include "playlistaudioinput.h"

#include "audio/odringbuffer.h"

#include <QDebug>

PlaylistAudioInput::PlaylistAudioInput(IAudioNotificationSink* sink, const QString& deviceName, QObject* parent)
    : IPullAudioInput(sink, deviceName, parent)
    , m_ring(new ODRingBuffer<short>(kRingBytes, true))
{
}

PlaylistAudioInput::~PlaylistAudioInput()
{
    delete m_ring;
}

int PlaylistAudioInput::getBufferSizeInFrames()
{
    return 0;
}

void PlaylistAudioInput::reset()
{
    qDebug() << "PlaylistAudioInput::reset()";
    QMutexLocker lock(&m_readMutex);
    m_ring->clear();
    m_endedBytes = 0;
}

void PlaylistAudioInput::keepQueuedAudio()
{
    QMutexLocker lock(&m_readMutex);
    // Rounded down to whole 4-byte frames, e.g. 1023 filled bytes mark 1020 as ended.
    m_endedBytes = getFilledBytes() & ~3;
}

int PlaylistAudioInput::getFilledBytes() const
{
    return static_cast<int>(qMin<qint64>(m_ring->bytesAvailable(), kRingBytes));
}

int PlaylistAudioInput::getFreeSpaceInBytes() const
{
    return kRingBytes - getFilledBytes();
}

void PlaylistAudioInput::handleAudioData(const short* data, unsigned long bytes)
{
    m_ring->write(data, static_cast<int>(qMin<unsigned long>(bytes, kRingBytes)));
}

void PlaylistAudioInput::getData(short* out, unsigned long& frames)
{
    if (!out) {
        frames = 0;
        return;
    }
    QMutexLocker lock(&m_readMutex);
    // A frame is 4 bytes (two 16-bit channels): 1000 frames ask 4000 bytes, at most 44100 frames.
    unsigned long wanted = qMin<unsigned long>(frames, kRingBytes / 4) * 4;
    if (m_paused)
        wanted = qMin<unsigned long>(wanted, static_cast<unsigned long>(m_endedBytes));
    if (wanted == 0) {
        frames = 0;
        return;
    }
    const int n = m_ring->read(out, static_cast<int>(wanted));
    // Ended bytes are the oldest in the ring, so they are taken first: n=4000 with 1000 ended
    // reports 3000 read.
    const int ofEnded = qMin(n, m_endedBytes);
    m_endedBytes -= ofEnded;
    // Released before the report is emitted.
    lock.unlock();

    frames = static_cast<unsigned long>(n / 4);
    if (n > 0)
        emit audioDataRead(n - ofEnded, getFilledBytes());
}

void PlaylistAudioInput::playlistSetState(bool enabled)
{
    qDebug().noquote().nospace() << "PlaylistAudioInput::playlistSetState(" << (enabled ? "true" : "false") << ")";
    m_paused = enabled;
}
