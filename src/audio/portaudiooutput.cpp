/*
 * Plays the engine's stereo stream on two chosen channels of a PortAudio output device. The
 * constructor looks the device up by name, builds a map from each device channel to left, right or
 * silence, and opens and starts a 16-bit callback stream at the device's default rate. Failures go
 * to registerError. playAudioBuffer fills a ring from the caller's thread. render is called by
 * outputCallback on the library's audio thread and drains the ring through a preallocated buffer.
 * The destructor sets m_closing so that render writes only silence while the stream stops.
 */
#include "portaudiooutput.h"

#include "portaudiodevicelookup.h"

#include <QDebug>

#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// userData is the PortAudioOutput that was handed to Pa_OpenStream. Returning paContinue keeps the
// stream running even when output is null.
int outputCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
    PaStreamCallbackFlags, void* userData)
{
    if (output)
        static_cast<PortAudioOutput*>(userData)->render(static_cast<short*>(output), frames);
    return paContinue;
}

// Used when the caller passes 0 or a negative size.
constexpr int kDefaultBufferSizeInFrames = 256;

} // namespace

PortAudioOutput::PortAudioOutput(IAudioNotificationSink* sink, const QString& deviceName, int channelLeft,
    int channelRight, int bufferSizeInFrames, QObject* parent)
    : IAudioOutput(sink, deviceName, parent)
    , m_ring(kRingBytes, true, this)
    , m_bufferSizeInFrames(bufferSizeInFrames > 0 ? bufferSizeInFrames : kDefaultBufferSizeInFrames)
    , m_channelLeft(channelLeft)
    , m_channelRight(channelRight)
{
    // With nothrow, a failed allocation leaves null, and render then writes only silence.
    m_renderBuffer = new (std::nothrow) short[kRenderBufferBytes / sizeof(short)];
    openOutputDevice(deviceName);
}

PortAudioOutput::~PortAudioOutput()
{
    // Set first, so a callback that is still running writes silence and no longer reads the ring
    // or the render buffer.
    m_closing = true;
    disconnect(this, nullptr, nullptr, nullptr);
    closeOutputDevice();
    // Freed only after closeOutputDevice, once no callback can read it.
    delete[] m_renderBuffer;
    m_renderBuffer = nullptr;
}

QList<int> PortAudioOutput::getChannelMap() const
{
    return QList<int>(m_channelMap.begin(), m_channelMap.end());
}

int PortAudioOutput::getSampleRate()
{
    // Truncates, so 44100.0 becomes 44100. It is 0 when the device was not found.
    return static_cast<int>(m_sampleRate);
}

int PortAudioOutput::getNumberOfChannels()
{
    // This is 2 while a stream is open, whatever getHostChannelCount says, and 0 before opening or
    // after closing.
    return m_streamChannelCount;
}

void PortAudioOutput::playAudioBuffer(const short* stereoData, int frames)
{
    // Four bytes per frame, for two 16-bit samples: 256 frames are 1024 bytes. A count of zero or
    // less is ignored.
    if (frames > 0)
        m_ring.write(stereoData, frames * 4);
}

void PortAudioOutput::reset()
{
    qDebug() << "PortAudioOutput::reset()";
    // Drops what was queued; the callback plays silence until new frames arrive.
    m_ring.clear();
}

void PortAudioOutput::closeOutputDevice()
{
    qDebug() << "Will close current output device";
    if (m_stream) {
        // Pa_IsStreamStopped gives 0 only for a running stream. A stream that is stopped or
        // reports an error is closed without a stop call.
        if (Pa_IsStreamStopped(m_stream) == 0)
            Pa_StopStream(m_stream);
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }
    m_streamChannelCount = 0;
}

void PortAudioOutput::openOutputDevice(const QString& deviceName)
{
    const PaDeviceIndex deviceIndex = ODFindPortAudioDevice(deviceName, false);
    const PaDeviceInfo* device = deviceIndex >= 0 ? Pa_GetDeviceInfo(deviceIndex) : nullptr;
    if (!device) {
        registerError("Could not open output device", "The device was not found - it may have been removed from the system");
        return;
    }

    // The stream runs at the device's own default rate, so the engine must push frames at this
    // rate.
    m_sampleRate = device->defaultSampleRate;
    qDebug().noquote().nospace() << "Will try to open output device: " << deviceName << " at sample rate "
                                 << m_sampleRate << " with channelLeft: " << m_channelLeft
                                 << " - channelRight: " << m_channelRight;

    // A channel outside the device would be written past the map.
    const int deviceChannelCount = device->maxOutputChannels;
    // Both channels are checked against the device before the map is indexed, which keeps the
    // writes below within its size.
    for (int channel : { m_channelLeft, m_channelRight }) {
        if (channel < 0 || channel >= deviceChannelCount) {
            qWarning().noquote().nospace() << "Channel " << channel << " is not valid for device " << deviceName;
            registerError("Failed to open output device", "Invalid channel index to open");
            return;
        }
    }
    // Example: an 8-channel device with left 2 and right 3 gives the map -1,-1,0,1,-1,-1,-1,-1.
    m_channelMap.assign(static_cast<size_t>(deviceChannelCount), -1);
    m_channelMap[static_cast<size_t>(m_channelLeft)] = 0;
    m_channelMap[static_cast<size_t>(m_channelRight)] = 1;
    // For that example, max(2, 3 + 1) = 4 and min(8, 4) = 4, so the stream carries channels 0 to
    // 3. With left 0 and right 1 the stream still has 2 channels, unless the device has only one.
    m_hostChannelCount
        = std::min(deviceChannelCount, std::max(2, std::max(m_channelLeft, m_channelRight) + 1));

    PaStreamParameters outputParameters;
    std::memset(&outputParameters, 0, sizeof(outputParameters));
    outputParameters.device = deviceIndex;
    outputParameters.channelCount = m_hostChannelCount;
    outputParameters.sampleFormat = paInt16;
    outputParameters.suggestedLatency = device->defaultLowOutputLatency;
    outputParameters.hostApiSpecificStreamInfo = nullptr;

    // The frames per buffer go to the library as asked; `this` reaches outputCallback as userData.
    PaError error = Pa_OpenStream(&m_stream, nullptr, &outputParameters, m_sampleRate,
        static_cast<unsigned long>(m_bufferSizeInFrames), paNoFlag, outputCallback, this);
    if (error != paNoError) {
        // Cleared so closeOutputDevice never touches a stream that failed to open.
        m_stream = nullptr;
        const QByteArray technical = QStringLiteral("OpenStream failed with error code %1").arg(error).toUtf8();
        registerError("Failed to open output device", technical.constData());
        return;
    }
    // Set before starting, so the engine sees a stereo output even when StartStream then fails.
    m_streamChannelCount = 2;
    error = Pa_StartStream(m_stream);
    if (error != paNoError) {
        const QByteArray technical = QStringLiteral("StartStream failed with error code %1").arg(error).toUtf8();
        registerError("Failed to open output device", technical.constData());
    }
}

void PortAudioOutput::render(short* output, unsigned long frames)
{
    const int hostChannels = m_hostChannelCount;
    // Silence comes first for every channel of every frame. Frames the ring cannot supply, and
    // channels the map leaves out, stay zero.
    std::memset(output, 0, static_cast<size_t>(frames) * static_cast<size_t>(hostChannels) * sizeof(short));
    if (m_closing || !m_renderBuffer)
        return;
    // Caps the request to what m_renderBuffer holds, at four bytes per frame.
    const unsigned long wanted = std::min<unsigned long>(frames, kRenderBufferBytes / 4);
    // The read may return fewer bytes than asked for; only whole frames are used.
    const int bytes = m_ring.read(m_renderBuffer, static_cast<int>(wanted * 4));
    const int available = bytes / 4;
    const int* map = m_channelMap.data();
    for (int frame = 0; frame < available; ++frame) {
        const short* stereo = m_renderBuffer + 2 * frame;
        short* out = output + static_cast<size_t>(frame) * static_cast<size_t>(hostChannels);
        for (int channel = 0; channel < hostChannels; ++channel) {
            // The map value picks the sample: 0 is the left one of the pair and 1 is the right.
            if (map[channel] >= 0)
                out[channel] = stereo[map[channel]];
        }
    }
}
