/*
 * Counts live decoders in one process-wide atomic, raised in each constructor and lowered in each
 * destructor, and implements the ring-buffered base. Subclasses fill the ring from decodeData
 * through freeSpace and writeToRing, getData hands out pieces of it and tops it up after each
 * read, and restartAfterSeek empties it before decoding again.
 */
#include "playlistitemdecoder.h"

#include "audio/odringbuffer.h"

#include <QAtomicInt>
#include <QDebug>

namespace {
QAtomicInt s_liveDecoders;
}

PlaylistItemDecoder::PlaylistItemDecoder(const QString& path)
    : QObject(nullptr)
    , m_path(path)
{
    s_liveDecoders.ref();
}

PlaylistItemDecoder::~PlaylistItemDecoder()
{
    s_liveDecoders.deref();
}

int PlaylistItemDecoder::liveCount()
{
    return s_liveDecoders.loadAcquire();
}

PlaylistItemBufferedDecoder::PlaylistItemBufferedDecoder(const QString& path, const char* invalidOutLine)
    : PlaylistItemDecoder(path)
    , m_invalidOutLine(invalidOutLine)
{
}

PlaylistItemBufferedDecoder::~PlaylistItemBufferedDecoder()
{
    delete m_ring;
}

bool PlaylistItemBufferedDecoder::createRing(int sizeInBytes)
{
    delete m_ring;
    m_ring = new ODRingBuffer<unsigned char>(sizeInBytes, true, this);
    // The ring is kept only if it reports exactly the requested size, all of it free; otherwise it
    // is deleted and m_ring stays null, so getData returns -1.
    if (m_ring->sizeInBytes() == sizeInBytes && m_ring->freeSpaceInBytes() == sizeInBytes)
        return true;
    delete m_ring;
    m_ring = nullptr;
    return false;
}

qint64 PlaylistItemBufferedDecoder::freeSpace() const
{
    if (!m_ring)
        return 0;
    const qint64 size = m_ring->sizeInBytes();
    // Clamped so the room left never goes negative even if the ring reports more available than
    // its size.
    return size - qMin(m_ring->bytesAvailable(), size);
}

void PlaylistItemBufferedDecoder::writeToRing(const void* data, qint64 bytes)
{
    if (m_ring && bytes > 0)
        m_ring->write(static_cast<const unsigned char*>(data), static_cast<int>(bytes));
}

void PlaylistItemBufferedDecoder::restartAfterSeek()
{
    m_ring->clear();
    // Cleared before decoding again, or decodeData would treat the old end of input as final.
    m_endOfInput = false;
    decodeData();
}

int PlaylistItemBufferedDecoder::getData(unsigned int bytes, short* out)
{
    if (!out) {
        qDebug().noquote() << m_invalidOutLine;
        return -1;
    }
    if (!m_ring)
        return -1;
    // A request larger than the ring can hold is cut to the ring's size.
    const int wanted = static_cast<int>(qMin<unsigned int>(bytes, static_cast<unsigned int>(m_ring->sizeInBytes())));
    int n = m_ring->read(reinterpret_cast<unsigned char*>(out), wanted);
    if (n == 0 && wanted > 0 && !m_endOfInput) {
        // Nothing in stock although the file goes on: decode now rather than
        // answer "nothing yet" to a reader that may not ask again.
        decodeData();
        n = m_ring->read(reinterpret_cast<unsigned char*>(out), wanted);
    }
    if (m_endOfInput)
        return n > 0 ? n : -1;
    decodeData();
    return n;
}
