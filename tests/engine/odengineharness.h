#pragma once

// Runs a real broadcaster on its own thread, as the application does, over a
// device backend of the test's choosing, and lets a test act on the engine
// thread and read what the engine reported, in the order it reported it.

#include "engine/ondelobroadcaster.h"

#include "audio/iaudioinput.h"
#include "audio/odaudiotypes.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <atomic>
#include <functional>

// A pull input fed by the test: it hands out what was queued, at most what is
// asked for, and nothing once the queue is empty.
class ScriptedPullInput : public IPullAudioInput
{
    Q_OBJECT

public:
    using IPullAudioInput::IPullAudioInput;

    void queue(const QVector<short>& stereo) { m_queued += stereo; }
    void queueConstant(short left, short right, int frames);
    int queuedFrames() const { return (m_queued.size() - m_position) / 2; }
    // How many frames each pull asked for, in order.
    QList<unsigned long> requests() const { return m_requests; }

public slots:
    int getBufferSizeInFrames() override { return 0; }
    void reset() override { }
    void getData(short* out, unsigned long& frames) override;

private:
    QVector<short> m_queued;
    int m_position = 0;
    QList<unsigned long> m_requests;
};

// One engine signal as it was emitted, on the engine thread.
struct ODEngineEvent {
    QString name;
    QVariantList arguments;
    DeviceChannelPeakMap peaks; // for peaksUpdated
};

class ODEngineHarness
{
public:
    // `backendFactory` makes the device backend on the engine thread (empty:
    // the program's own); the playlist input is a ScriptedPullInput. With
    // `injectClock` the engine's time is the test's (see now()); otherwise it
    // runs on the real monotonic clock.
    explicit ODEngineHarness(ODAudioBackendFactory backendFactory, bool injectClock = true);
    ~ODEngineHarness();

    ODEngineHarness(const ODEngineHarness&) = delete;
    ODEngineHarness& operator=(const ODEngineHarness&) = delete;

    OndeloBroadcaster* engine() const { return m_engine; }
    ScriptedPullInput* playlist() const { return m_playlist; }

    // Starts the thread and waits for its first device lists.
    bool start();
    // Ends the thread (the engine closes its devices on it) and waits.
    void stopThread();

    // Runs `work` on the engine thread and waits for it.
    void onEngine(const std::function<void()>& work);

    // The injected clock, in milliseconds.
    qint64 now() const { return m_now.load(); }
    void setNow(qint64 milliseconds) { m_now.store(milliseconds); }
    void advance(qint64 milliseconds) { m_now.fetch_add(milliseconds); }

    QList<ODEngineEvent> events() const;
    QList<ODEngineEvent> events(const QString& name) const;
    void clearEvents();
    // Waits (spinning the test thread's loop) until `name` has been emitted
    // `count` times in all.
    bool waitForEvent(const QString& name, int count = 1, int timeoutMs = 10000) const;

    // Runs the peak report on the engine thread right after `work` and returns
    // what it carried (an empty map and -1 peaks when nothing was reported).
    ODEngineEvent reportAfter(const std::function<void()>& work);

private:
    void record(const QString& name, const QVariantList& arguments, const DeviceChannelPeakMap& peaks = {});

    OndeloBroadcaster* m_engine = nullptr;
    ScriptedPullInput* m_playlist = nullptr;
    std::atomic<qint64> m_now { 1000000 };
    mutable QMutex m_mutex;
    QList<ODEngineEvent> m_events;
};
