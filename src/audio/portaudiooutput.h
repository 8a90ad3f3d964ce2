#pragma once

#include "iaudiooutput.h"
#include "odringbuffer.h"

#include <QList>

#include <atomic>
#include <vector>

typedef void PaStream;

// The monitoring output over one PortAudio output stream. The engine pushes
// stereo frames at the device's rate into a ring; the library's callback
// drains it into the two chosen device channels and plays silence for
// whatever the ring cannot supply, never an old buffer again.
//
// PortAudio's ALSA host has no channel map: the stream opens the device's
// channels up to the higher of the two chosen ones (at least two) and the
// callback writes left and right where the map puts them, silence elsewhere.
class PortAudioOutput : public IAudioOutput
{
    Q_OBJECT

public:
    static constexpr int kRingBytes = 524288;
    static constexpr int kRenderBufferBytes = 2097152;

    PortAudioOutput(IAudioNotificationSink* sink, const QString& deviceName, int channelLeft, int channelRight,
        int bufferSizeInFrames, QObject* parent = nullptr);
    ~PortAudioOutput() override;

    int getBufferSizeInFrames() const { return m_bufferSizeInFrames; }
    // Device channel -> stream side (0 left, 1 right, -1 silent), one entry
    // per device output channel; empty when the device was not found.
    QList<int> getChannelMap() const;
    // Channels the library stream carries to the device.
    int getHostChannelCount() const { return m_hostChannelCount; }
    // Bytes pushed and not played yet.
    qint64 queuedBytes() const { return m_ring.bytesAvailable(); }

    // The callback side: fills `frames` frames of the host stream.
    void render(short* output, unsigned long frames);

public slots:
    int getSampleRate() override;
    int getNumberOfChannels() override;
    void playAudioBuffer(const short* stereoData, int frames) override;
    void reset() override;
    void closeOutputDevice();

private:
    void openOutputDevice(const QString& deviceName);

    ODRingBuffer<short> m_ring;
    PaStream* m_stream = nullptr;
    int m_streamChannelCount = 0;
    double m_sampleRate = 0.0;
    std::atomic<bool> m_closing { false };
    int m_bufferSizeInFrames;
    short* m_renderBuffer = nullptr;
    int m_channelLeft;
    int m_channelRight;
    std::vector<int> m_channelMap;
    int m_hostChannelCount = 0;
};
