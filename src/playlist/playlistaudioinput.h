#pragma once

#include "audio/iaudioinput.h"

#include <QMutex>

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
    // low. While paused only what is left of items that have ended is
    // delivered; their bytes are not counted as read in the report, which
    // stands for the current item.
    void getData(short* out, unsigned long& frames) override;

    // Generator thread.
    int getFreeSpaceInBytes() const;
    void handleAudioData(const short* data, unsigned long bytes);
    // What the ring holds now is the end of an item that has finished: it
    // plays out even if the input is paused before the next item begins.
    void keepQueuedAudio();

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
    // Orders reads against reset and keepQueuedAudio, so the count of bytes
    // of ended items stays true to what the ring holds.
    QMutex m_readMutex;
    int m_endedBytes = 0;
    // Written on the input's own thread, read by the puller.
    std::atomic<bool> m_paused{true};
};
