/*
 * A device backend run by the test: its devices come from a list of ScriptedDevice, opens,
 * failures and closes are written as text lines to an event log (the caller's, or its own when
 * none is given), and a device that is unlisted or marked to fail is still returned, with an error
 * registered on it. Inputs pass the audio the test hands them to the base class's
 * handleAudioInput; an output keeps whatever it is asked to play. Only inputs and outputs that
 * opened hold a pointer back to the backend, so only they log their closing.
 */
#include "scriptedaudiobackend.h"

#include "audio/iaudionotificationsink.h"

namespace {

QString joined(const QList<int>& values)
{
    QStringList parts;
    for (int value : values)
        parts.append(QString::number(value));
    return parts.join(QLatin1Char(','));
}

} // namespace

ScriptedInput::ScriptedInput(ScriptedAudioBackend* backend, IAudioNotificationSink* sink,
    const ScriptedDevice& device, int bufferSizeInMilliseconds, const QList<int>& channels)
    : IAudioInput(sink, device.name)
    , m_backend(backend)
    , m_config(device.inputChannels)
    , m_channels(channels)
    , m_rate(device.rate)
    , m_bufferFrames(bufferSizeInMilliseconds * device.rate / 1000)
{
    // Only the requested channels are opened, so deliver divides by the number requested, not by
    // the device's channel count.
    m_config.setChannelsToOpen(channels);
}

ScriptedInput::~ScriptedInput()
{
    if (m_backend)
        m_backend->noteEvent(QStringLiteral("close ") + m_deviceName);
    // Emitted for failed inputs too; only the log line depends on the back pointer.
    emit closed(m_deviceName);
}

void ScriptedInput::deliver(const QVector<short>& interleaved)
{
    // Frames are samples divided by the opened channel count; a trailing partial frame is dropped.
    const int channels = m_config.getOpenedChannelCount();
    ODAudioBuffer buffer(interleaved.constData(), static_cast<unsigned int>(interleaved.size() / channels),
        static_cast<unsigned int>(m_rate), static_cast<unsigned int>(channels), &m_config);
    handleAudioInput(buffer);
}

void ScriptedInput::deliverConstant(const QList<short>& perChannel, int frames)
{
    QVector<short> data;
    // Samples are interleaved one frame at a time, in the list's channel order.
    data.reserve(frames * perChannel.size());
    for (int f = 0; f < frames; ++f)
        for (short value : perChannel)
            data.append(value);
    deliver(data);
}

ScriptedOutput::ScriptedOutput(ScriptedAudioBackend* backend, IAudioNotificationSink* sink,
    const ScriptedDevice& device, int left, int right, int bufferSizeInFrames)
    : IAudioOutput(sink, device.name)
    , m_backend(backend)
    , m_rate(device.rate)
    , m_channels(device.outputChannels)
    , m_bufferFrames(bufferSizeInFrames)
{
    // The channel pair is not kept; playAudioBuffer always takes stereo.
    Q_UNUSED(left)
    Q_UNUSED(right)
}

ScriptedOutput::~ScriptedOutput()
{
    if (m_backend) {
        m_backend->noteEvent(QStringLiteral("close output ") + m_deviceName);
        m_backend->forgetOutput(this);
    }
}

void ScriptedOutput::playAudioBuffer(const short* stereoData, int frames)
{
    // Two shorts per frame are appended, in the order played.
    for (int i = 0; i < frames * 2; ++i)
        m_played.append(stereoData[i]);
}

ScriptedAudioBackend::ScriptedAudioBackend(IAudioNotificationSink* sink, const QList<ScriptedDevice>& devices,
    QStringList* eventLog)
    : IAudioInterfaceManager(sink)
    , m_devices(devices)
    , m_events(eventLog ? eventLog : &m_ownEvents)
{
}

ScriptedAudioBackend::~ScriptedAudioBackend() = default;

const ScriptedDevice* ScriptedAudioBackend::find(const QString& name) const
{
    for (const ScriptedDevice& device : m_devices)
        if (device.name == name)
            return &device;
    return nullptr;
}

void ScriptedAudioBackend::listDevices(QList<AudioDeviceInfo>& out, bool inputs) const
{
    for (const ScriptedDevice& device : m_devices) {
        const int channels = inputs ? device.inputChannels : device.outputChannels;
        // A device with no channels in a direction is left out of that list, so one entry can
        // describe an input-only or output-only device.
        if (channels <= 0)
            continue;
        AudioDeviceInfo info;
        info.name = device.name;
        info.hostApi = QStringLiteral("Scripted");
        info.numberOfChannels = channels;
        out.append(info);
    }
}

void ScriptedAudioBackend::getInputDevices(QList<AudioDeviceInfo>& out)
{
    listDevices(out, true);
}

void ScriptedAudioBackend::getOutputDevices(QList<AudioDeviceInfo>& out)
{
    listDevices(out, false);
}

IAudioInput* ScriptedAudioBackend::createAudioInput(QString deviceName, int bufferSizeInMilliseconds,
    QList<int> channels)
{
    const ScriptedDevice* device = find(deviceName);
    // An unknown name is described by a device holding just that name.
    ScriptedDevice described = device ? *device : ScriptedDevice { deviceName };
    const bool fails = !device || device->failInput;
    // Only inputs that opened report their closing, as a real device would.
    auto* input = new ScriptedInput(fails ? nullptr : this, m_sink, described, bufferSizeInMilliseconds, channels);
    if (fails) {
        input->registerError(described.userFriendlyError.toUtf8().constData(),
            described.technicalError.toUtf8().constData());
        m_events->append(QStringLiteral("failed ") + deviceName);
        return input;
    }
    m_events->append(QStringLiteral("open ") + deviceName + QLatin1Char(' ') + joined(channels));
    // Only inputs that opened are handed to trackAudioInput.
    trackAudioInput(input);
    return input;
}

IAudioOutput* ScriptedAudioBackend::createAudioOutput(QString deviceName, int channelLeft, int channelRight,
    int bufferSizeInFrames)
{
    const ScriptedDevice* device = find(deviceName);
    ScriptedDevice described = device ? *device : ScriptedDevice { deviceName };
    if (!device || device->failOutput) {
        auto* output = new ScriptedOutput(nullptr, m_sink, described, channelLeft, channelRight, bufferSizeInFrames);
        output->registerError(described.userFriendlyError.toUtf8().constData(),
            described.technicalError.toUtf8().constData());
        m_events->append(QStringLiteral("failed output ") + deviceName);
        return output;
    }
    m_events->append(QStringLiteral("output %1 %2 %3 %4")
                        .arg(deviceName)
                        .arg(channelLeft)
                        .arg(channelRight)
                        .arg(bufferSizeInFrames));
    // Each successful output replaces m_output; the previous one is not deleted here.
    m_output = new ScriptedOutput(this, m_sink, described, channelLeft, channelRight, bufferSizeInFrames);
    return m_output;
}

void ScriptedAudioBackend::forgetOutput(ScriptedOutput* output)
{
    // Only the current output is cleared, so destroying an older output leaves a newer one in
    // place.
    if (m_output == output)
        m_output = nullptr;
}

void ScriptedAudioBackend::reloadDevices()
{
    m_events->append(QStringLiteral("reload"));
    reportAvailableDevicesChanged();
}

ScriptedInput* ScriptedAudioBackend::input(const QString& deviceName) const
{
    return static_cast<ScriptedInput*>(getAudioInput(deviceName));
}

void ScriptedAudioBackend::setSystemDefaultOutputDevice(QString deviceName)
{
    // Requests are only recorded, so a test can check which defaults were asked for and in what
    // order.
    m_defaultOutputRequests.append(deviceName);
}

void ScriptedAudioBackend::resetSystemDefaultOutputDevice()
{
    m_defaultOutputRequests.append(QStringLiteral("reset"));
}
