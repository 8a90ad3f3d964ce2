#pragma once

// A circular buffer of elements, sized in bytes, that hands audio (or encoded
// bytes) from one thread to another. Built thread-safe, it serialises write,
// read and clear on its own mutex, held only while copying; one producer and
// one consumer share it. Nothing here allocates after construction, so the
// reading side may run on an audio callback.
//
// When the writer outruns the reader, the oldest unread data is dropped: the
// reader always gets the newest audio in order, never a mixture of old and new.
// An overrun is logged once when it begins and once, with what it cost, when
// it is over; only the writing side logs, never the reader, which may be an
// audio callback.

#include <QDebug>
#include <QMutex>
#include <QObject>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <new>

template <typename T>
class ODRingBuffer : public QObject
{
public:
    ODRingBuffer(int sizeInBytes, bool threadSafe, QObject* parent = nullptr);
    ~ODRingBuffer() override;

    ODRingBuffer(const ODRingBuffer&) = delete;
    ODRingBuffer& operator=(const ODRingBuffer&) = delete;

    // Zeroes the storage and forgets everything unread.
    void clear();
    // Stores `bytes` bytes; a write longer than the ring keeps only its first
    // sizeInBytes bytes (with a warning), and data the reader has not taken
    // yet is dropped oldest first to make room.
    void write(const T* data, int bytes);
    // Copies at most `bytes` bytes of the oldest unread data; returns how many.
    int read(T* out, int bytes);

    int sizeInBytes() const { return m_sizeInBytes; }
    bool isThreadSafe() const { return m_threadSafe; }
    // Bytes written and not read yet (never more than the size).
    qint64 bytesAvailable() const;
    int freeSpaceInBytes() const;
    // Bytes lost to overruns since construction.
    qint64 droppedBytes() const;

private:
    // What one overrun cost, from its first dropping write to its end.
    struct Episode {
        qint64 droppedBytes = 0;
        qint64 writes = 0; // writes that dropped data
    };
    static void logEpisodeEnd(const Episode& episode);
    // Under the lock: ends the running overrun, if any, handing over its cost.
    bool endEpisode(Episode& ended);

    // Locks only when the ring was built thread-safe.
    class Locker
    {
    public:
        explicit Locker(const ODRingBuffer* ring)
            : m_mutex(ring->m_threadSafe ? &ring->m_mutex : nullptr)
        {
            if (m_mutex)
                m_mutex->lock();
        }
        ~Locker()
        {
            if (m_mutex)
                m_mutex->unlock();
        }

    private:
        QMutex* m_mutex;
    };

    int usableBytes() const { return m_capacity * static_cast<int>(sizeof(T)); }

    mutable QMutex m_mutex;
    int m_sizeInBytes;
    int m_capacity; // in elements
    bool m_threadSafe;
    qint64 m_available = 0; // bytes
    T* m_storage = nullptr;
    qint64 m_readIndex = 0; // elements
    qint64 m_writeIndex = 0; // elements
    qint64 m_droppedBytes = 0;
    // An overrun lasts until a whole ring's worth has been written without
    // dropping anything: a reader that falls behind for a while, reading a
    // little between writes, is one overrun, not one per write. Kept by the
    // writer alone, so reading costs nothing more than the copy.
    bool m_overrunning = false;
    Episode m_episode;
    qint64 m_bytesSinceOverrun = 0;
};

template <typename T>
ODRingBuffer<T>::ODRingBuffer(int sizeInBytes, bool threadSafe, QObject* parent)
    : QObject(parent)
    , m_sizeInBytes(sizeInBytes)
    , m_capacity(sizeInBytes > 0 ? sizeInBytes / static_cast<int>(sizeof(T)) : 0)
    , m_threadSafe(threadSafe)
{
    if (m_capacity > 0)
        m_storage = new (std::nothrow) T[static_cast<size_t>(m_capacity)];
    clear();
}

template <typename T>
ODRingBuffer<T>::~ODRingBuffer()
{
    qDebug() << "Destroy ring buffer";
    if (m_overrunning)
        logEpisodeEnd(m_episode);
    delete[] m_storage;
}

template <typename T>
void ODRingBuffer<T>::logEpisodeEnd(const Episode& episode)
{
    qWarning().nospace() << "Warning: RingBuffer overrun ended: dropped " << episode.droppedBytes
                         << " bytes of unread data in " << episode.writes << " writes";
}

template <typename T>
bool ODRingBuffer<T>::endEpisode(Episode& ended)
{
    const bool wasOverrunning = m_overrunning;
    ended = m_episode;
    m_overrunning = false;
    m_episode = Episode();
    m_bytesSinceOverrun = 0;
    return wasOverrunning;
}

template <typename T>
void ODRingBuffer<T>::clear()
{
    if (!m_storage) {
        qWarning() << "Warning: RingBuffer INVALID";
        return;
    }
    bool ended = false;
    Episode episode;
    {
        Locker lock(this);
        std::memset(static_cast<void*>(m_storage), 0, static_cast<size_t>(m_capacity) * sizeof(T));
        m_available = 0;
        m_readIndex = 0;
        m_writeIndex = 0;
        ended = endEpisode(episode);
    }
    if (ended)
        logEpisodeEnd(episode);
}

template <typename T>
void ODRingBuffer<T>::write(const T* data, int bytes)
{
    if (!m_storage) {
        qWarning() << "Warning: RingBuffer INVALID: cannot write data";
        return;
    }
    if (!data || bytes <= 0)
        return;
    if (bytes > m_sizeInBytes) {
        qWarning().nospace() << "Warning: RingBuffer received " << bytes
                             << " bytes of data, but total size of buffer is only " << m_sizeInBytes
                             << " bytes. Data will be truncated.";
        bytes = m_sizeInBytes;
    }
    const int elements = std::min(bytes / static_cast<int>(sizeof(T)), m_capacity);
    bytes = elements * static_cast<int>(sizeof(T));

    qint64 dropped = 0;
    bool began = false;
    bool ended = false;
    Episode episode;
    {
        Locker lock(this);
        const int first = std::min(elements, m_capacity - static_cast<int>(m_writeIndex));
        std::memcpy(m_storage + m_writeIndex, data, static_cast<size_t>(first) * sizeof(T));
        std::memcpy(m_storage, data + first, static_cast<size_t>(elements - first) * sizeof(T));
        m_writeIndex = (m_writeIndex + elements) % m_capacity;

        m_available += bytes;
        if (m_available > usableBytes()) {
            // The write went over unread data: what is unread now starts right
            // after the newest element written.
            dropped = m_available - usableBytes();
            m_available = usableBytes();
            m_readIndex = m_writeIndex;
            m_droppedBytes += dropped;
            began = !m_overrunning;
            m_overrunning = true;
            m_episode.droppedBytes += dropped;
            ++m_episode.writes;
            m_bytesSinceOverrun = 0;
        } else if (m_overrunning) {
            m_bytesSinceOverrun += bytes;
            if (m_bytesSinceOverrun >= usableBytes())
                ended = endEpisode(episode);
        }
    }
    if (began)
        qWarning().nospace() << "Warning: RingBuffer overrun: the reader fell behind, dropped the oldest " << dropped
                             << " bytes of unread data";
    if (ended)
        logEpisodeEnd(episode);
}

template <typename T>
int ODRingBuffer<T>::read(T* out, int bytes)
{
    if (!m_storage || !out || bytes <= 0)
        return 0;
    Locker lock(this);
    const int elements = static_cast<int>(std::min<qint64>(bytes, m_available) / static_cast<qint64>(sizeof(T)));
    const int first = std::min(elements, m_capacity - static_cast<int>(m_readIndex));
    std::memcpy(out, m_storage + m_readIndex, static_cast<size_t>(first) * sizeof(T));
    std::memcpy(out + first, m_storage, static_cast<size_t>(elements - first) * sizeof(T));
    m_readIndex = (m_readIndex + elements) % m_capacity;
    const int n = elements * static_cast<int>(sizeof(T));
    m_available -= n;
    return n;
}

template <typename T>
qint64 ODRingBuffer<T>::bytesAvailable() const
{
    Locker lock(this);
    return m_available;
}

template <typename T>
int ODRingBuffer<T>::freeSpaceInBytes() const
{
    Locker lock(this);
    return usableBytes() - static_cast<int>(m_available);
}

template <typename T>
qint64 ODRingBuffer<T>::droppedBytes() const
{
    Locker lock(this);
    return m_droppedBytes;
}

extern template class ODRingBuffer<short>;
extern template class ODRingBuffer<unsigned char>;
