#pragma once

#include "iaudioinput.h"
#include "odaudiotypes.h"

#include <QList>
#include <QMutex>

#include <atomic>
#include <vector>

typedef void PaStream;

// A capture device over one PortAudio input stream. Opens at construction
// (check the error flag afterwards) and closes when deleted; there is no
// reopen. The library's callback thread copies each block into a linear
// capture buffer under a short lock and signals; the owner thread drains it
// in chunks of at most 512 frames and hands each to the sink.
//
// PortAudio's ALSA host has no channel map: the stream opens the device's
// channels up to the highest one asked for, and the callback copies the
// requested channels, in the order asked, into the capture buffer. Everything
// past the callback sees the stream the channel map would give.
class PortAudioInput : public IAudioInput
{
    Q_OBJECT

public:
    // Samples the capture buffer holds (1 MiB) up to 8 opened channels; more
    // channels get as many frames per channel as 8 would.
    static constexpr int kCaptureBufferSamples = 524288;
    // Frames handed to the sink at most at once.
    static constexpr int kChunkFrames = 512;

    PortAudioInput(IAudioNotificationSink* sink, const QString& deviceName, int bufferSizeInMilliseconds,
        QList<int> channels, QObject* parent = nullptr);
    ~PortAudioInput() override;

    // A stand-in for the system's id of the open device: the PortAudio device
    // index plus one, 0 when no stream is open.
    unsigned int coreAudioDeviceID() const;

    // The library ended the stream by itself: the device failed (it was
    // unplugged). Never asked of the callback's thread.
    bool isLost() const override;

    double getSampleRate() const { return m_sampleRate; }
    int getOpenedChannelCount() const;
    // Device channels read, in stream order (the channel map); empty before
    // opening, every device channel in order when all were asked for.
    QList<int> getChannelMap() const { return m_channelMap; }
    // Channels the library stream carries from the device.
    int getHostChannelCount() const { return m_hostChannelCount; }
    int getCaptureBufferSamples() const { return m_captureBufferSamples; }

    // The callback side: copies `frames` frames of the host stream (host
    // channel count interleaved) into the capture buffer and signals the owner
    // thread. Runs on the library's thread; allocates nothing.
    void handleAudioData(const short* input, unsigned long frames);

public slots:
    int getBufferSizeInFrames() override;
    void reset() override;
    // The owner side: hands everything captured so far to the sink.
    void handleAudioDataOnOwnThread();

signals:
    void audioDataReceived();

private:
    void openInputDevice(const QString& deviceName, const QList<int>& channels);

    short* m_16bitCaptureBuffer = nullptr;
    int m_captureBufferSamples = 0;
    quint64 m_captureWritePosition = 0; // samples
    quint64 m_captureReadPosition = 0; // samples
    short* m_processBuffer = nullptr;
    int m_processBufferSamples = 0;
    int m_bufferSizeInMilliseconds;
    int m_bufferSizeInFrames = 0;
    double m_sampleRate = 0.0;
    int m_deviceIndex = -1;
    ODAudioChannelConfig* m_channelConfig = nullptr;
    std::atomic<bool> m_closing { false };
    PaStream* m_stream = nullptr;
    QList<int> m_channelMap;
    // The map as the callback reads it: filled before the stream opens and
    // never resized while it runs.
    std::vector<int> m_callbackMap;
    int m_hostChannelCount = 0;
    QMutex m_mutex;
};
