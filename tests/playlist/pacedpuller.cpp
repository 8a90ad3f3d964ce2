/*
 * Pulls a PlaylistAudioInput on a worker thread at a fixed pace and records the result as 16-bit
 * stereo, 4 bytes a frame. start moves the input and the puller to the thread and builds the timer
 * there. Each tick pulls as many chunks as the clock says are due. stop moves both objects back
 * before joining the thread, and the mutex guards what the getters read from other threads.
 */
#include "pacedpuller.h"

#include "playlist/playlistaudioinput.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

PacedPuller::PacedPuller(PlaylistAudioInput* input, unsigned long chunkFrames, double periodMs)
    : m_input(input)
    , m_chunkFrames(chunkFrames)
    , m_periodMs(periodMs)
    , m_thread(new QThread)
    , m_chunk(int(chunkFrames * 4), '\0')
{
}

PacedPuller::~PacedPuller()
{
    stop();
    delete m_thread;
}

void PacedPuller::start()
{
    m_input->moveToThread(m_thread);
    moveToThread(m_thread);
    m_thread->start();
    // This object now lives on the worker thread, so the call is queued and the timer is created
    // with that thread's affinity.
    QMetaObject::invokeMethod(this, [this] {
        m_timer = new QTimer(this);
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(2);
        connect(m_timer, &QTimer::timeout, this, &PacedPuller::tick);
        m_clock.start();
        m_timer->start();
    });
}

void PacedPuller::stop()
{
    if (!m_thread->isRunning())
        return;
    QThread* caller = QThread::currentThread();
    // The call blocks, because the timer must be deleted and both objects moved back by the thread
    // that owns them before wait() can join it.
    QMetaObject::invokeMethod(
        this,
        [this, caller] {
            delete m_timer;
            m_timer = nullptr;
            m_input->moveToThread(caller);
            moveToThread(caller);
            m_thread->quit();
        },
        Qt::BlockingQueuedConnection);
    m_thread->wait();
}

void PacedPuller::tick()
{
    // As many pulls as the clock says are due: a late timer catches up, as
    // the engine does after a late device buffer.
    const qint64 due = qint64(double(m_clock.nsecsElapsed()) / 1e6 / m_periodMs);
    // For example, with a 10 ms period and 35 ms elapsed, 3 pulls are due.
    while (m_pulls < due) {
        ++m_pulls;
        unsigned long frames = m_chunkFrames;
        m_input->getData(reinterpret_cast<short*>(m_chunk.data()), frames);
        QMutexLocker lock(&m_mutex);
        m_delivered += qint64(frames);
        // Empty pulls before the first delivery add no leading silence.
        if (frames == 0 && m_heard.isEmpty())
            continue;
        m_heard.append(m_chunk.constData(), int(frames * 4));
        if (frames > 0)
            m_heardUpTo = m_heard.size();
        // For a 512-frame chunk that delivers 300 frames, 1200 bytes are appended and then 848
        // bytes of silence, which m_heardUpTo leaves out.
        m_heard.append(QByteArray(int((m_chunkFrames - frames) * 4), '\0'));
    }
}

qint64 PacedPuller::deliveredFrames() const
{
    QMutexLocker lock(&m_mutex);
    return m_delivered;
}

QByteArray PacedPuller::heard() const
{
    QMutexLocker lock(&m_mutex);
    return m_heard.left(m_heardUpTo);
}

qint64 PacedPuller::heardFrames() const
{
    QMutexLocker lock(&m_mutex);
    return m_heard.size() / 4;
}
