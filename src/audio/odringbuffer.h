#pragma once

// A circular buffer of elements, sized in bytes, that hands audio (or encoded
// bytes) from one thread to another. Built thread-safe, it serialises write,
// read and clear on its own mutex, held only while copying; one producer and
// one consumer share it. Nothing here allocates after construction, so the
// reading side may run on an audio callback.
//
// When the writer outruns the reader, the oldest unread data is dropped: the
// reader always gets the newest audio in order, never a mixture of old and new.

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
    // An overrun is reported once until the reader catches up again, so a
    // reader that has gone away does not fill the log.
    bool m_overrunReported = false;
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
    delete[] m_storage;
}

template <typename T>
void ODRingBuffer<T>::clear()
{
    if (!m_storage) {
        qWarning() << "Warning: RingBuffer INVALID";
        return;
    }
    Locker lock(this);
    std::memset(static_cast<void*>(m_storage), 0, static_cast<size_t>(m_capacity) * sizeof(T));
    m_available = 0;
    m_readIndex = 0;
    m_writeIndex = 0;
    m_overrunReported = false;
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
    bool reportOverrun = false;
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
            reportOverrun = !m_overrunReported;
            m_overrunReported = true;
        }
    }
    if (reportOverrun)
        qWarning().nospace() << "Warning: RingBuffer overrun: the reader fell behind, dropped the oldest " << dropped
                             << " bytes of unread data";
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
    m_overrunReported = false;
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
