/*
 * Hosts a real OndeloBroadcaster on its own thread over a scripted playlist and, by choice, a
 * clock the test sets, and records the engine signals it connects into one mutex-guarded list in
 * the order they were emitted. Each connection is direct, so record runs on the engine thread
 * during the emission, while tests read copies of the list from their own thread through events().
 * start moves the engine onto its own thread and waits for its first device lists; onEngine and
 * reportAfter run work there and block until it finishes; the destructor stops the thread before
 * deleting the engine.
 */
#include "odengineharness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstring>

void ScriptedPullInput::queueConstant(short left, short right, int frames)
{
    // Two shorts per frame, left then right.
    m_queued.reserve(m_queued.size() + 2 * frames);
    for (int f = 0; f < frames; ++f) {
        m_queued.append(left);
        m_queued.append(right);
    }
}

void ScriptedPullInput::getData(short* out, unsigned long& frames)
{
    // Each request is recorded before it is clamped, so requests() shows what the engine asked for
    // even when nothing was queued.
    m_requests.append(frames);
    const unsigned long available = static_cast<unsigned long>(queuedFrames());
    // For example, a request for 512 frames with 100 queued copies 100 and sets frames to 100; the
    // next request gets 0, and consumed samples stay in m_queued while m_position moves past them.
    const unsigned long n = std::min(frames, available);
    std::memcpy(out, m_queued.constData() + m_position, n * 2 * sizeof(short));
    m_position += static_cast<int>(n * 2);
    frames = n;
}

ODEngineHarness::ODEngineHarness(ODAudioBackendFactory backendFactory, bool injectClock)
{
    // The factory keeps the last input the engine made, so playlist() stays null until the engine
    // calls it.
    const ODPullInputFactory playlistFactory = [this](IAudioNotificationSink* sink, const QString& name) {
        m_playlist = new ScriptedPullInput(sink, name);
        return m_playlist;
    };
    m_engine = new OndeloBroadcaster(backendFactory, playlistFactory);
    if (injectClock)
        m_engine->setClock([this] { return m_now.load(); });

    // Direct: recorded on the engine thread at the moment of emission, so the
    // order is exactly the engine's.
    auto* e = m_engine;
    const auto direct = Qt::DirectConnection;
    // The engine is the context object, so every connection ends when the engine is deleted.
    QObject::connect(e, &OndeloBroadcaster::notifyAudioInitialized, e,
        [this](bool ok) { record(QStringLiteral("notifyAudioInitialized"), { ok }); }, direct);
    QObject::connect(e, &OndeloBroadcaster::notifyAvailableDevices, e,
        [this](AudioDeviceInfoList inputs, AudioDeviceInfoList outputs, bool reloaded) {
            QStringList in;
            for (const AudioDeviceInfo& info : inputs)
                in.append(info.name);
            QStringList out;
            for (const AudioDeviceInfo& info : outputs)
                out.append(info.name);
            record(QStringLiteral("notifyAvailableDevices"), { in, out, reloaded });
        },
        direct);
    QObject::connect(e, &OndeloBroadcaster::setInputChannelResult, e,
        [this](bool success, QString device, QString user, QString technical) {
            record(QStringLiteral("setInputChannelResult"), { success, device, user, technical });
        },
        direct);
    QObject::connect(e, &OndeloBroadcaster::setMonitoringResult, e,
        [this](bool success, QString device, QString user, QString technical) {
            record(QStringLiteral("setMonitoringResult"), { success, device, user, technical });
        },
        direct);
    QObject::connect(e, &OndeloBroadcaster::peaksUpdated, e,
        [this](DeviceChannelPeakMap peaks, short left, short right) {
            // The per-channel map goes in the event's peaks field; arguments hold only the two
            // overall peaks.
            record(QStringLiteral("peaksUpdated"), { int(left), int(right) }, peaks);
        },
        direct);
    QObject::connect(e, &OndeloBroadcaster::stopped, e,
        [this](QString uid) { record(QStringLiteral("stopped"), { uid }); }, direct);
    QObject::connect(e, &OndeloBroadcaster::connectionStatusChanged, e,
        [this](QString status, int seconds) { record(QStringLiteral("connectionStatusChanged"), { status, seconds }); },
        direct);
    QObject::connect(e, &OndeloBroadcaster::broadcastAttempted, e,
        [this](bool success, bool reconnecting) {
            record(QStringLiteral("broadcastAttempted"), { success, reconnecting });
        },
        direct);
    QObject::connect(e, &OndeloBroadcaster::enableRecording, e,
        [this] { record(QStringLiteral("enableRecording"), {}); }, direct);
    QObject::connect(e, &OndeloBroadcaster::disableRecording, e,
        [this] { record(QStringLiteral("disableRecording"), {}); }, direct);
    QObject::connect(e, &OndeloBroadcaster::recordingStarted, e,
        [this](bool success, QString filename) { record(QStringLiteral("recordingStarted"), { success, filename }); },
        direct);
    QObject::connect(e, &OndeloBroadcaster::recordingStateChanged, e,
        [this](QString state) { record(QStringLiteral("recordingStateChanged"), { state }); }, direct);
    QObject::connect(e, &OndeloBroadcaster::recordingClosed, e,
        [this](QString uid) { record(QStringLiteral("recordingClosed"), { uid }); }, direct);
}

ODEngineHarness::~ODEngineHarness()
{
    stopThread();
    delete m_engine;
}

bool ODEngineHarness::start()
{
    // The engine is a QThread that moves itself onto its own thread, so the calls queued by
    // onEngine run on the thread started next.
    m_engine->moveToThread(m_engine);
    m_engine->start(QThread::InheritPriority);
    // Returns false if no device lists arrive within waitForEvent's default 10 s.
    return waitForEvent(QStringLiteral("notifyAvailableDevices"));
}

void ODEngineHarness::stopThread()
{
    // Returning early lets the destructor call this again after a test has already stopped the
    // thread.
    if (!m_engine || !m_engine->isRunning())
        return;
    m_engine->quit();
    m_engine->wait();
}

void ODEngineHarness::onEngine(const std::function<void()>& work)
{
    // BlockingQueuedConnection waits for the engine's event loop, so calling this before start or
    // from the engine thread itself would block forever.
    QMetaObject::invokeMethod(m_engine, work, Qt::BlockingQueuedConnection);
}

void ODEngineHarness::record(const QString& name, const QVariantList& arguments, const DeviceChannelPeakMap& peaks)
{
    QMutexLocker lock(&m_mutex);
    m_events.append({ name, arguments, peaks });
}

QList<ODEngineEvent> ODEngineHarness::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

QList<ODEngineEvent> ODEngineHarness::events(const QString& name) const
{
    QList<ODEngineEvent> matching;
    for (const ODEngineEvent& event : events())
        if (event.name == name)
            matching.append(event);
    return matching;
}

void ODEngineHarness::clearEvents()
{
    QMutexLocker lock(&m_mutex);
    m_events.clear();
}

// Counts every matching event since the last clearEvents, including those emitted before this
// call.
bool ODEngineHarness::waitForEvent(const QString& name, int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (events(name).size() < count) {
        if (deadline.hasExpired())
            return false;
        // Processing the test thread's events while polling lets anything queued to objects on
        // this thread be delivered.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

ODEngineEvent ODEngineHarness::reportAfter(const std::function<void()>& work)
{
    // Peaks of -1 and an empty map mark that no report was made.
    ODEngineEvent report { QString(), { -1, -1 }, {} };
    onEngine([&] {
        work();
        // Everything runs inside one engine-thread call, so the direct connections record
        // sendPeaks' signals before this returns and no other engine work interleaves; if several
        // peaksUpdated arrive, the last one is kept.
        const int before = events().size();
        m_engine->sendPeaks();
        const QList<ODEngineEvent> all = events();
        for (int i = before; i < all.size(); ++i)
            if (all.at(i).name == QLatin1String("peaksUpdated"))
                report = all.at(i);
    });
    return report;
}
