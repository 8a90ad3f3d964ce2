#pragma once

#include "audio/iaudioinput.h"

#include <atomic>

template <typename T>
class ODRingBuffer;

// The door between the playlist's decoding thread and the broadcast mix: the
// generator pushes 44100 Hz stereo 16-bit PCM into a one-second ring, the
// engine pulls frames from it on its own thread and every read is reported
// back (queued) so the generator refills only as the ring drains.
class PlaylistAudioInput : public IPullAudioInput
{
    Q_OBJECT

public:
    // One second of 44100 Hz stereo 16-bit audio.
    static constexpr int kRingBytes = 176400;

    PlaylistAudioInput(IAudioNotificationSink* sink, const QString& deviceName, QObject* parent = nullptr);
    ~PlaylistAudioInput() override;

    int getBufferSizeInFrames() override;
    void reset() override;
    // Engine thread. A short delivery (or none) is normal when the ring runs
    // low; nothing is delivered while paused.
    void getData(short* out, unsigned long& frames) override;

    // Generator thread.
    int getFreeSpaceInBytes() const;
    void handleAudioData(const short* data, unsigned long bytes);

    // Bytes waiting to be pulled.
    int getFilledBytes() const;
    bool isPaused() const { return m_paused; }

signals:
    void audioDataRead(int readInBytes, int remainingInBytes);
    void audioDataReceived();

public slots:
    // True holds the input (nothing delivered, nothing reported), false
    // delivers again.
    void playlistSetState(bool enabled);

private:
    ODRingBuffer<short>* m_ring;
    // Written on the input's own thread, read by the puller.
    std::atomic<bool> m_paused{true};
};
