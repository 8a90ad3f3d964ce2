/*
 * Captures 16-bit audio from one PortAudio input device and hands it to the sink on the object's
 * own thread. The constructor's openInputDevice finds the device, checks the requested channels,
 * builds the channel config and callback map, sizes both buffers, then opens and starts the
 * stream. On the library thread, handleAudioData appends the requested channels of each block to a
 * linear capture buffer under m_mutex and emits audioDataReceived. The queued slot
 * handleAudioDataOnOwnThread copies at most 512 frames at a time into the process buffer and
 * passes each to handleAudioInput as an ODAudioBuffer.
 */
#include "portaudioinput.h"

#include "portaudiodevicelookup.h"

#include <QDebug>

#include <portaudio.h>
#ifdef __linux__
#include <pa_linux_alsa.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A null input block is skipped; returning paContinue keeps the stream running in every case.
int inputCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
    PaStreamCallbackFlags, void* userData)
{
    if (input)
        static_cast<PortAudioInput*>(userData)->handleAudioData(static_cast<const short*>(input), frames);
    return paContinue;
}

QString listText(const QList<int>& channels)
{
    QStringList parts;
    for (int channel : channels)
        parts << QString::number(channel);
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

} // namespace

PortAudioInput::PortAudioInput(IAudioNotificationSink* sink, const QString& deviceName, int bufferSizeInMilliseconds,
    QList<int> channels, QObject* parent)
    : IAudioInput(sink, deviceName, parent)
    , m_bufferSizeInMilliseconds(bufferSizeInMilliseconds)
{
    openInputDevice(deviceName, channels);
    // Queued, so the slot runs on the thread this object lives on, not on the library's callback
    // thread that emits the signal.
    connect(this, &PortAudioInput::audioDataReceived, this, &PortAudioInput::handleAudioDataOnOwnThread,
        Qt::QueuedConnection);
}

PortAudioInput::~PortAudioInput()
{
    // Set first, so a callback that is still running returns at once, and isLost does not report
    // the stream being stopped here as lost.
    m_closing = true;
    if (m_stream) {
        // Stopping waits for a callback that is running, so the buffers are
        // free of it afterwards.
        if (Pa_IsStreamStopped(m_stream) == 0)
            Pa_StopStream(m_stream);
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }
    delete[] m_processBuffer;
    m_processBuffer = nullptr;
    delete[] m_16bitCaptureBuffer;
    m_16bitCaptureBuffer = nullptr;
    m_captureWritePosition = 0;
    m_captureReadPosition = 0;
    emit closed(m_deviceName);
    disconnect(this, nullptr, nullptr, nullptr);
    delete m_channelConfig;
    m_channelConfig = nullptr;
}

unsigned int PortAudioInput::coreAudioDeviceID() const
{
    // Device index 0 becomes 1 so that 0 can mean no stream; device index 3 gives 4.
    return m_stream ? static_cast<unsigned int>(m_deviceIndex + 1) : 0;
}

bool PortAudioInput::isLost() const
{
    // A running stream stays active until it is stopped here; the host ends
    // it only when the device fails.
    return m_stream && !m_closing && Pa_IsStreamActive(m_stream) == 0;
}

int PortAudioInput::getOpenedChannelCount() const
{
    return m_channelConfig ? m_channelConfig->getOpenedChannelCount() : 0;
}

int PortAudioInput::getBufferSizeInFrames()
{
    return m_bufferSizeInFrames;
}

void PortAudioInput::reset()
{
    qDebug() << "PortAudioInput::reset()";
}

void PortAudioInput::openInputDevice(const QString& deviceName, const QList<int>& channels)
{
    const PaDeviceIndex deviceIndex = ODFindPortAudioDevice(deviceName, true);
    const PaDeviceInfo* device = deviceIndex >= 0 ? Pa_GetDeviceInfo(deviceIndex) : nullptr;
    if (!device) {
        registerError("Failed to open input device", "Could not find the input device - it may have been removed from the system");
        return;
    }
    const int deviceChannelCount = device->maxInputChannels;

    // Every requested channel is checked before anything is built, so a bad index leaves
    // m_channelConfig null and no stream.
    for (int channel : channels) {
        if (channel < 0 || channel >= deviceChannelCount) {
            qWarning().noquote().nospace() << "Channel " << channel << " is not valid for device " << deviceName;
            registerError("Failed to open input device", "Invalid channel index to open");
            return;
        }
    }

    m_channelConfig = new ODAudioChannelConfig(deviceChannelCount);
    m_sampleRate = device->defaultSampleRate;
    qDebug().noquote().nospace() << "Will open " << deviceName << " with " << deviceChannelCount << " at sample rate "
                                 << m_sampleRate;

    PaStreamParameters inputParameters;
    std::memset(&inputParameters, 0, sizeof(inputParameters));
    inputParameters.device = deviceIndex;
    inputParameters.channelCount = deviceChannelCount;
    inputParameters.sampleFormat = paInt16;
    inputParameters.suggestedLatency = device->defaultLowInputLatency;
    inputParameters.hostApiSpecificStreamInfo = nullptr;

    m_channelMap.clear();
    if (!channels.isEmpty()) {
        qDebug().noquote().nospace() << "Will set up channel map of " << channels.size()
                                     << " channels for CoreAudio: " << listText(channels) << ", original channel count "
                                     << deviceChannelCount;
        // Request order is kept: channels {3, 1} on an 8-channel device open 4 host channels, and
        // each frame stores device channel 3, then 1.
        m_channelMap = channels;
        m_channelConfig->setChannelsToOpen(channels);
        // No channel map in the host: read every device channel up to the
        // highest one asked for and pick them out in the callback.
        inputParameters.channelCount = *std::max_element(channels.begin(), channels.end()) + 1;
    } else {
        for (int channel = 0; channel < deviceChannelCount; ++channel)
            m_channelMap << channel;
    }
    // Copied into a plain vector before the stream exists, so the callback indexes it without
    // touching the QList.
    m_callbackMap.assign(m_channelMap.begin(), m_channelMap.end());
    m_hostChannelCount = inputParameters.channelCount;
    qDebug() << "Set PaMacCoreStreamInfo ok";

    if (Pa_GetSampleSize(paInt16) == paSampleFormatNotSupported) {
        const QByteArray technical = QByteArray("Format unsupported: ") + Pa_GetErrorText(paSampleFormatNotSupported);
        registerError("Failed to open input device", technical.constData());
        return;
    }

    // Milliseconds to frames at the default rate, truncated: 10 ms at 44100 Hz gives 441 frames
    // per callback.
    m_bufferSizeInFrames = static_cast<int>(m_bufferSizeInMilliseconds * m_sampleRate / 1000.0);
    qDebug().noquote().nospace() << "Calling Pa_OpenStream with a buffer size of " << m_bufferSizeInFrames;

    PaError error = Pa_OpenStream(&m_stream, &inputParameters, nullptr, m_sampleRate,
        static_cast<unsigned long>(m_bufferSizeInFrames), paNoFlag, inputCallback, this);
    if (error != paNoError) {
        m_stream = nullptr;
        const QByteArray technical = QByteArray("OpenStream failed: ") + Pa_GetErrorText(error);
        registerError("Failed to open input device", technical.constData());
        return;
    }
    m_deviceIndex = deviceIndex;

    // Up to 8 opened channels the buffer holds kCaptureBufferSamples; beyond that it adds 65536
    // samples per channel, so 16 channels give 1048576.
    m_captureBufferSamples = std::max(kCaptureBufferSamples, getOpenedChannelCount() * (kCaptureBufferSamples / 8));
    m_16bitCaptureBuffer = new (std::nothrow) short[static_cast<size_t>(m_captureBufferSamples)];
    if (!m_16bitCaptureBuffer) {
        registerError("There is not enough free memory to open the device", "Could not allocate capture buffer");
        return;
    }
    // One chunk of the opened channels; at least the 64 KiB the sink was
    // always given, more for devices with more than 64 channels open.
    m_processBufferSamples = std::max(32768, getOpenedChannelCount() * kChunkFrames);
    m_processBuffer = new (std::nothrow) short[static_cast<size_t>(m_processBufferSamples)];
    if (!m_processBuffer) {
        registerError("There is not enough free memory to open the device", "Could not allocate process buffer");
        return;
    }

#ifdef __linux__
    // The callback runs on the host's capture thread. The system's own audio
    // thread is a real-time one; PortAudio's ALSA thread is an ordinary
    // thread unless asked, and a busy machine keeps an ordinary thread off the
    // processor for longer than the device's two periods now and then: each
    // time, the device overruns and that stretch of audio never reaches the
    // broadcast or its recording. Where the process may not raise a thread's
    // priority, PortAudio goes on with an ordinary one.
    const PaHostApiInfo* hostApi = Pa_GetHostApiInfo(device->hostApi);
    if (hostApi && hostApi->type == paALSA)
        PaAlsa_EnableRealtimeScheduling(m_stream, 1);
#endif
    error = Pa_StartStream(m_stream);
    if (error != paNoError) {
        const QByteArray technical = QByteArray("StartStream failed: ") + Pa_GetErrorText(error);
        registerError("Failed to open input device", technical.constData());
        return;
    }
    // The running rate may differ from the default that was asked for; each buffer handed to the
    // sink is stamped with this value.
    if (const PaStreamInfo* info = Pa_GetStreamInfo(m_stream))
        m_sampleRate = info->sampleRate;
    qDebug().noquote().nospace() << "PortAudio sampleRate confirmation: " << m_sampleRate;
}

void PortAudioInput::handleAudioData(const short* input, unsigned long frames)
{
    if (m_closing || !m_channelConfig || !m_16bitCaptureBuffer || !m_processBuffer || !input)
        return;
    const quint64 opened = static_cast<quint64>(m_callbackMap.size());
    if (opened == 0)
        return;
    quint64 samples = opened * frames;
    {
        QMutexLocker lock(&m_mutex);
        const quint64 capacity = static_cast<quint64>(m_captureBufferSamples);
        if (samples > capacity) {
            qWarning() << "Number of samples too big for our capture buffer, definitely not expected. Truncating input data.";
            frames = static_cast<unsigned long>(capacity / opened);
            samples = opened * frames;
        }
        // The buffer is linear, not circular: a block that would run past its end restarts it at
        // 0, discarding whatever the owner thread has not read yet.
        if (m_captureWritePosition + samples > capacity) {
            qWarning() << "Reached the end of our m_16bitCaptureBuffer - this isn't good. Let's just clear it and start again.";
            m_captureWritePosition = 0;
            m_captureReadPosition = 0;
        }
        short* out = m_16bitCaptureBuffer + m_captureWritePosition;
        const int hostChannels = m_hostChannelCount;
        // A straight copy only when no map is active and the host, device and opened channel
        // counts all agree, so frames already have the requested layout.
        if (static_cast<quint64>(hostChannels) == opened && m_channelConfig->getDeviceChannelCount() == hostChannels
            && !m_channelConfig->isMapActive()) {
            std::memcpy(out, input, samples * sizeof(short));
        } else {
            const int* map = m_callbackMap.data();
            for (unsigned long frame = 0; frame < frames; ++frame) {
                // Each host frame is hostChannels samples wide; map[position] picks the device
                // channel for output slot position, so map {3, 1} takes in[3], then in[1].
                const short* in = input + frame * static_cast<unsigned long>(hostChannels);
                for (quint64 position = 0; position < opened; ++position)
                    *out++ = in[map[position]];
            }
        }
        m_captureWritePosition += samples;
    }
    // Emitted outside the lock. One drain takes everything, so signals that piled up meanwhile
    // find the buffer empty and return.
    emit audioDataReceived();
}

void PortAudioInput::handleAudioDataOnOwnThread()
{
    const int opened = getOpenedChannelCount();
    if (opened <= 0 || !m_processBuffer)
        return;
    const quint64 chunkSamples = static_cast<quint64>(opened) * kChunkFrames;
    for (;;) {
        quint64 taken = 0;
        bool last = false;
        {
            QMutexLocker lock(&m_mutex);
            if (m_captureReadPosition == m_captureWritePosition)
                return;
            taken = std::min(chunkSamples, m_captureWritePosition - m_captureReadPosition);
            // The copy is made under the lock so the callback cannot restart the buffer mid-copy;
            // the sink then works on m_processBuffer without holding m_mutex.
            std::memcpy(m_processBuffer, m_16bitCaptureBuffer + m_captureReadPosition, taken * sizeof(short));
            m_captureReadPosition += taken;
            // Rewinding both positions once the reader catches up keeps the buffer from filling,
            // so the restart in handleAudioData happens only when this side falls behind.
            if (m_captureReadPosition == m_captureWritePosition) {
                m_captureReadPosition = 0;
                m_captureWritePosition = 0;
                last = true;
            }
        }
        // The frame count is taken divided by the opened channels; the buffer borrows
        // m_processBuffer and m_channelConfig, both alive until the destructor.
        ODAudioBuffer buffer(m_processBuffer, static_cast<unsigned int>(taken / static_cast<quint64>(opened)),
            static_cast<unsigned int>(m_sampleRate), static_cast<unsigned int>(opened), m_channelConfig);
        handleAudioInput(buffer);
        if (last)
            return;
    }
}
