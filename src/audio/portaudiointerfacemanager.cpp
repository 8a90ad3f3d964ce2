/*
 * Lists, counts and opens audio devices through PortAudio. The constructor initialises the library
 * and the destructor terminates it. m_initialized gates every query, so after a failed
 * Pa_Initialize the device lists come back empty and sample rates come back as 0. Each listing
 * walks the library's device table again. Device names are turned into indexes by
 * ODFindPortAudioDevice, the same lookup PortAudioOutput uses. Inputs made here are tracked, which
 * lets setSystemDefaultOutputDevice find an open one by its name.
 */
#include "portaudiointerfacemanager.h"

#include "platform/odsystemoutputdevice.h"
#include "portaudiodevicelookup.h"
#include "portaudioinput.h"
#include "portaudiooutput.h"

#include <QDebug>

#include <portaudio.h>

namespace {

// PortAudio's ALSA host has no call for a device's buffer size range: the
// defaults of AudioDeviceInfo stand.
void fillBufferSizeRange(int deviceIndex, AudioDeviceInfo& info)
{
    Q_UNUSED(deviceIndex)
    info.minimumBufferSizeInFrames = 64;
    info.maximumBufferSizeInFrames = 16384;
}

QString hostApiName(PaHostApiIndex index)
{
    const PaHostApiInfo* api = Pa_GetHostApiInfo(index);
    // A missing host API, or one with no name, gives an empty string, so the listing shows "[]".
    return api && api->name ? QString::fromUtf8(api->name) : QString();
}

} // namespace

PortAudioInterfaceManager::PortAudioInterfaceManager(IAudioNotificationSink* sink, QObject* parent)
    : IAudioInterfaceManager(sink, parent)
{
    initializePortAudio();
}

PortAudioInterfaceManager::~PortAudioInterfaceManager()
{
    // Drops every connection before the library is terminated, so no slot of this object runs
    // during teardown.
    disconnect(this, nullptr, nullptr, nullptr);
    closePortAudio();
}

bool PortAudioInterfaceManager::isInitialized() const
{
    return m_initialized;
}

void PortAudioInterfaceManager::initializePortAudio()
{
    // Repeat calls are no-ops; reloadDevices first clears the flag through closePortAudio.
    if (m_initialized)
        return;
    const PaError error = Pa_Initialize();
    if (error != paNoError) {
        qWarning().noquote() << "Got fatal error from Pa_Initialize: " + QString::fromUtf8(Pa_GetErrorText(error));
        // The flag stays false, so every later query returns nothing until a reload succeeds.
        return;
    }
    m_initialized = true;
    qDebug().nospace() << "Default API index: " << Pa_GetDefaultHostApi();
    for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i)
        qDebug().noquote() << QString::number(i) + ": available PortAudio API, name: " + hostApiName(i);

    // Reset before counting, so a reload does not add to the earlier totals. A device with both
    // input and output channels is counted in both.
    m_inputDeviceCount = 0;
    m_outputDeviceCount = 0;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* device = Pa_GetDeviceInfo(i);
        if (!device)
            continue;
        if (device->maxInputChannels > 0)
            ++m_inputDeviceCount;
        if (device->maxOutputChannels > 0)
            ++m_outputDeviceCount;
    }
}

void PortAudioInterfaceManager::closePortAudio()
{
    if (!m_initialized)
        return;
    const PaError error = Pa_Terminate();
    if (error != paNoError) {
        qWarning().noquote() << "Got fatal error from Pa_Terminate: " + QString::fromUtf8(Pa_GetErrorText(error));
        // On failure the flag stays true and the library counts as still initialised.
        return;
    }
    m_initialized = false;
}

double PortAudioInterfaceManager::deviceSampleRate(const QString& deviceName, bool input) const
{
    if (!m_initialized)
        return 0.0;
    // With several devices of one name, the index is the lookup's choice. A negative index means
    // not found, which gives 0.
    const PaDeviceIndex index = ODFindPortAudioDevice(deviceName, input);
    const PaDeviceInfo* device = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
    return device ? device->defaultSampleRate : 0.0;
}

void PortAudioInterfaceManager::getInputDevices(QList<AudioDeviceInfo>& out)
{
    listDevices(out, true);
}

void PortAudioInterfaceManager::getOutputDevices(QList<AudioDeviceInfo>& out)
{
    listDevices(out, false);
}

void PortAudioInterfaceManager::listDevices(QList<AudioDeviceInfo>& out, bool input)
{
    if (!m_initialized)
        return;
    // Pa_GetDefault*Device gives a negative index when there is no default, so no entry is then
    // flagged default.
    const PaDeviceIndex defaultDevice = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* device = Pa_GetDeviceInfo(i);
        // A missing device info counts as zero channels and is skipped below, before device is
        // dereferenced.
        const int channels = device ? (input ? device->maxInputChannels : device->maxOutputChannels) : 0;
        if (channels < 1)
            continue;
        AudioDeviceInfo info;
        info.name = QString::fromUtf8(device->name);
        info.hostApi = hostApiName(device->hostApi);
        info.numberOfChannels = channels;
        info.isLoopback = false;
        // Compares library indexes. For example, if output device 3 is the default, only the entry
        // built for i == 3 is flagged.
        info.isDefault = (i == defaultDevice);
        if (input) {
            fillBufferSizeRange(i, info);
            qDebug().noquote() << "PortAudioInput" << i << "[" + info.hostApi + "] " + info.name << "loopback"
                               << (info.isLoopback ? "true" : "false") << "default"
                               << (info.isDefault ? "true" : "false");
        } else {
            // Output devices keep the default range.
            qDebug().noquote() << "PortAudioOutput" << i << "[" + info.hostApi + "] " + info.name << "default"
                               << (info.isDefault ? "true" : "false");
        }
        out.append(info);
    }
}

IAudioInput* PortAudioInterfaceManager::createAudioInput(QString deviceName, int bufferSizeInMilliseconds,
    QList<int> channels)
{
    PortAudioInput* input = new PortAudioInput(m_sink, deviceName, bufferSizeInMilliseconds, channels);
    // Kept also when opening failed: the caller checks the error flag, and
    // deleting the input takes it out again.
    trackAudioInput(input);
    return input;
}

IAudioOutput* PortAudioInterfaceManager::createAudioOutput(QString deviceName, int channelLeft, int channelRight,
    int bufferSizeInFrames)
{
    // Unlike inputs, outputs are not tracked; the caller owns the returned object.
    return new PortAudioOutput(m_sink, deviceName, channelLeft, channelRight, bufferSizeInFrames);
}

void PortAudioInterfaceManager::reloadDevices()
{
    // Order matters: terminate, re-initialise, then report, so the sink reads lists that come from
    // the new device table.
    closePortAudio();
    initializePortAudio();
    reportAvailableDevicesChanged();
}

void PortAudioInterfaceManager::setSystemDefaultOutputDevice(QString deviceName)
{
    // A name that is not in the map, or whose entry is not a PortAudioInput, gives null.
    PortAudioInput* input = qobject_cast<PortAudioInput*>(m_audioInputMap.value(deviceName, nullptr));
    if (!input) {
        qDebug().noquote() << "No currently open input device matching " + deviceName
                + ", cannot set system output device";
        return;
    }
    qDebug().noquote() << "Will setSystemDefaultOutputDevice to device: " + deviceName;
    // An input is not an output: what the system can play to is the sound
    // server's sink that this input captures.
    unsigned int sinkID = 0;
    if (!ODFindSinkBehindInput(deviceName, &sinkID)) {
        qDebug().noquote() << "Failed setting " + deviceName + " as default output device: no sink behind it";
        return;
    }
    // Takes the sink's id, not a PortAudio index.
    ODSetSystemDefaultOutputDevice(sinkID);
}

void PortAudioInterfaceManager::resetSystemDefaultOutputDevice()
{
    qDebug() << "Will resetSystemDefaultOutputDevice()";
    ODResetSystemDefaultOutputDevice();
}
