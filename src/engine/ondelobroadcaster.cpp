#include "engine/ondelobroadcaster.h"

#include "app/odserviceid.h"
#include "audio/iaudioinput.h"
#include "audio/iaudiointerfacemanager.h"
#include "audio/iaudiooutput.h"
#include "audio/portaudiointerfacemanager.h"
#include "audio/samplerateconverter.h"
#include "engine/diskrecorder.h"
#include "engine/encoders/iencoder.h"
#include "engine/odicecastclient.h"
#include "engine/inmemoryaudiorecorder.h"
#include "platform/odcocoainitializer.h"
#include "playlist/playlistaudioinput.h"
#include "recordings/odzavorivimanager.h"

#include <QDebug>
#include <QMap>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

const QString kPlaylistDeviceName = QStringLiteral("Playlist");
const QString kMemoryDeviceName = QStringLiteral("Memory");
const QString kLostInputError = QStringLiteral("Lost the input device");

// A pull input is mixed by its first setting; both entries feed the meters.
QList<ChannelSetting> pullInputSettings()
{
    return { ChannelSetting(0, 1.0f, true), ChannelSetting(1, 1.0f, true) };
}

// The error pair of a device that did not open (null: there was no backend
// to open it).
void openingError(const ODAudioErrorReporter* device, QString& userFriendly, QString& technical)
{
    if (device)
        device->getReasonForLastError(userFriendly, technical);
    else
        technical = QStringLiteral("No audio device backend");
}

IAudioInterfaceManager* createDefaultBackend(IAudioNotificationSink* sink)
{
    return new PortAudioInterfaceManager(sink);
}

IPullAudioInput* createDefaultPlaylistInput(IAudioNotificationSink* sink, const QString& deviceName)
{
    return new PlaylistAudioInput(sink, deviceName);
}

} // namespace

OndeloBroadcaster::OndeloBroadcaster(ODAudioBackendFactory backendFactory, ODPullInputFactory playlistInputFactory)
    : QThread(nullptr)
    , m_backendFactory(backendFactory ? backendFactory : ODAudioBackendFactory(createDefaultBackend))
    , m_clock(ODMonotonicMilliseconds)
{
    ODRegisterAudioMetaTypes();
    // The recordings library names the engine thread's database connection
    // after this.
    setObjectName(QStringLiteral("broadcaster_thread"));

    m_monitorConverter = new SampleRateConverter;

    m_playlistInput = (playlistInputFactory ? playlistInputFactory
                                            : ODPullInputFactory(createDefaultPlaylistInput))(this, kPlaylistDeviceName);
    setupPlaylistInputDevice();
}

OndeloBroadcaster::~OndeloBroadcaster()
{
    if (isRunning()) {
        quit();
        wait();
    }
    // Normally the thread has released all this before it ended; an engine
    // that never ran still has its playlist input and converter.
    releaseThreadObjects();
    delete m_playlistInput;
    m_playlistInput = nullptr;
    delete m_monitorConverter;
    m_monitorConverter = nullptr;
    delete[] m_mainBuffer;
    delete[] m_pullBuffer;
    delete[] m_monitorConversionBuffer;
    delete[] m_monitorBuffer;
}

void OndeloBroadcaster::setClock(ODMonotonicClock clock)
{
    m_clock = clock ? clock : ODMonotonicClock(ODMonotonicMilliseconds);
    m_mainMixer.setClock(m_clock);
    m_monitorMixer.setClock(m_clock);
}

void OndeloBroadcaster::setupPlaylistInputDevice()
{
    // Heard in the monitor mix until the user interface says otherwise. The
    // settings stand even before a playlist input exists, so its strip's
    // volume and monitoring are kept.
    m_channelSettings.insert(kPlaylistDeviceName, pullInputSettings());
    if (!m_playlistInput)
        return;
    m_playlistInput->moveToThread(this);
    m_pullInputs.insert(m_playlistInput);
}

void OndeloBroadcaster::run()
{
    qDebug().nospace() << "In OndeloBroadcaster::run(), threadID is " << QThread::currentThreadId();

    m_zavoriviManager = new ODZavoriviManager();
    setEncoderType(QStringLiteral("aacfdk"));
    setPriority(QThread::TimeCriticalPriority);

    if (!m_mainBuffer) {
        m_mainBuffer = new short[kMaxFrames * kODMixChannels];
        m_monitorBuffer = new short[kMaxFrames * kODMixChannels];
        m_pullBuffer = new short[kMaxFrames * kODMixChannels];
        m_monitorConversionBuffer = new short[kConversionBufferSamples];
    }

    m_recordedBitrate = 48;
    m_lastHardwareAudioTime = 0;
    m_hardwareAudioSeen = false;
    m_silenceFedUntil = -1;
    m_broadcasting = false;

    m_silenceTimer = new QTimer(this);
    m_silenceTimer->setInterval(kTimerIntervalMs);
    m_silenceTimer->setTimerType(Qt::PreciseTimer);
    // A lost input is closed first, so the same tick feeds the silence
    // that stands in for it.
    connect(m_silenceTimer, &QTimer::timeout, this, &OndeloBroadcaster::closeLostInputs);
    connect(m_silenceTimer, &QTimer::timeout, this, &OndeloBroadcaster::outputPlaylistOrSilenceIfNeeded);
    m_silenceTimer->start();

    m_peaksTimer = new QTimer(this);
    m_peaksTimer->setInterval(kTimerIntervalMs);
    m_peaksTimer->setTimerType(Qt::PreciseTimer);
    connect(m_peaksTimer, &QTimer::timeout, this, &OndeloBroadcaster::sendPeaks);
    m_peaksTimer->start();

    m_recorderCloseTimer = new QTimer(this);
    m_recorderCloseTimer->setSingleShot(true);
    m_recorderCloseTimer->setInterval(kRecorderCloseTimeoutMs);
    connect(m_recorderCloseTimer, &QTimer::timeout, this, [this] {
        qWarning() << "[Recorder] The recording file was not closed in time; reporting the stop all the same";
        reportStopped();
    });

    CocoaInitializer autoreleasePool;

    createAudioInterfaceManager();

    qDebug() << "Sending audio initialized notification";
    emit notifyAudioInitialized(m_audioInterfaceManager && m_audioInterfaceManager->isInitialized());
    sendAvailableDevicesNotification(false);

    exec();

    // Devices, timers and the library connection belong to this thread: they
    // are closed here, before it ends, not by whoever deletes the engine.
    releaseThreadObjects();
}

void OndeloBroadcaster::releaseThreadObjects()
{
    delete m_silenceTimer;
    m_silenceTimer = nullptr;
    delete m_peaksTimer;
    m_peaksTimer = nullptr;

    delete m_AudioOutput;
    m_AudioOutput = nullptr;
    if (!m_inputs.isEmpty())
        closeAllInputDevices();

    if (m_memoryRecorder) {
        m_pullInputs.remove(m_memoryRecorder);
        delete m_memoryRecorder;
        m_memoryRecorder = nullptr;
    }
    delete m_audioInterfaceManager;
    m_audioInterfaceManager = nullptr;
    // Quitting on air: the recording keeps everything up to now.
    endDiskRecorder();
    if (!m_stopsPending.isEmpty())
        reportStopped();
    delete m_recorderCloseTimer;
    m_recorderCloseTimer = nullptr;
    delete m_icecastClient;
    m_icecastClient = nullptr;
    delete m_encoder;
    m_encoder = nullptr;
    delete m_zavoriviManager;
    m_zavoriviManager = nullptr;
}

void OndeloBroadcaster::createAudioInterfaceManager()
{
    qDebug() << "Creating PortAudioInterfaceManager..";
    m_audioInterfaceManager = m_backendFactory(this);
    if (!m_audioInterfaceManager) {
        qWarning() << "No audio device backend could be created";
        return;
    }
    connect(this, &OndeloBroadcaster::setSystemDefaultOutputDevice, m_audioInterfaceManager,
        &IAudioInterfaceManager::setSystemDefaultOutputDevice);
    connect(this, &OndeloBroadcaster::resetSystemDefaultOutputDevice, m_audioInterfaceManager,
        &IAudioInterfaceManager::resetSystemDefaultOutputDevice);
}

void OndeloBroadcaster::availableDevicesChanged()
{
    sendAvailableDevicesNotification(true);
}

void OndeloBroadcaster::sendAvailableDevicesNotification(bool reloaded)
{
    qDebug() << "Sending available devices notification";
    AudioDeviceInfoList inputs;
    AudioDeviceInfoList outputs;
    if (m_audioInterfaceManager) {
        m_audioInterfaceManager->getInputDevices(inputs);
        m_audioInterfaceManager->getOutputDevices(outputs);
    }
    emit notifyAvailableDevices(inputs, outputs, reloaded);
}

// ---------------------------------------------------------------------------
// The audio chain

void OndeloBroadcaster::handleAudioInput(ODAudioBuffer& buffer, const QString& deviceName)
{
    if (!m_channelSettings.contains(deviceName)) {
        qDebug().noquote().nospace() << "OndeloBroadcaster::handleAudioInput called with unexpected devicename: "
                                     << deviceName;
        return;
    }
    if (!m_mainBuffer)
        return; // the thread has not set the chain up
    if (buffer.getNumberOfFrames() > kMaxFrames) {
        qDebug() << "OndeloBroadcaster::handleAudioInput called with too many inputframes!  truncating buffer...";
        buffer.setNumberOfFrames(kMaxFrames);
    }
    const QList<ChannelSetting> settings = m_channelSettings.value(deviceName);
    updatePeaksInput(buffer, deviceName, settings);
    m_monitorMixer.mix(deviceName, buffer, settings, true);
    m_mainMixer.mix(deviceName, buffer, settings, false);
    outputAudioDataIfAny();
}

void OndeloBroadcaster::outputAudioDataIfAny()
{
    unsigned long monitorFrames = kMaxFrames;
    unsigned long mainFrames = kMaxFrames;
    bool moreData = false;
    do {
        m_monitorMixer.getMixedOutput(m_monitorBuffer, monitorFrames);
        moreData = m_mainMixer.getMixedOutput(m_mainBuffer, mainFrames);
        if (mainFrames > 0) {
            // Both mixers are fed the same buffers and stay in step; should the
            // monitor mixer ever deliver less, the rest is silence, not
            // whatever an earlier pass left in the buffer.
            if (monitorFrames < mainFrames)
                std::memset(m_monitorBuffer + monitorFrames * kODMixChannels, 0,
                    (mainFrames - monitorFrames) * kODMixChannels * sizeof(short));
            mixPullDevicesIntoOutput(mainFrames);
            m_lastHardwareAudioTime = m_clock();
            m_hardwareAudioSeen = true;
            // Should the silence feed take over again, it starts from here.
            m_silenceFedUntil = -1;
            handleMixerOutput(m_mainBuffer, m_monitorBuffer, mainFrames);
        }
    } while (moreData && mainFrames > 0);
}

void OndeloBroadcaster::mixPullDevicesIntoOutput(unsigned long frames)
{
    frames = std::min(frames, kMaxFrames);
    for (IPullAudioInput* input : qAsConst(m_pullInputs)) {
        unsigned long delivered = frames;
        input->getData(m_pullBuffer, delivered);
        delivered = std::min(delivered, frames);

        const QString deviceName = input->getDeviceName();
        const ODAudioBuffer pulled(m_pullBuffer, static_cast<unsigned int>(delivered), kODMixSampleRate, kODMixChannels);
        const QList<ChannelSetting> settings = m_channelSettings.value(deviceName);
        updatePeaksInput(pulled, deviceName, settings);

        const float gain = settings.isEmpty() ? 1.0f : DeviceMixer::usableGain(settings.first().gain);
        const bool monitored = !settings.isEmpty() && settings.first().enabled;
        const unsigned long samples = delivered * kODMixChannels;
        for (unsigned long i = 0; i < samples; ++i) {
            const float scaled = static_cast<float>(m_pullBuffer[i]) * gain;
            m_mainBuffer[i] = DeviceMixer::clip16(scaled + static_cast<float>(m_mainBuffer[i]));
            if (monitored)
                m_monitorBuffer[i] = DeviceMixer::clip16(scaled + static_cast<float>(m_monitorBuffer[i]));
        }
    }
}

void OndeloBroadcaster::handleMixerOutput(short* mainMix, short* monitorMix, unsigned long frames)
{
    const unsigned long samples = frames * kODMixChannels;
    for (unsigned long i = 0; i < samples; ++i)
        mainMix[i] = DeviceMixer::clip16(static_cast<float>(mainMix[i]) * m_outputVolume);

    if (m_AudioOutput)
        playMonitorMix(monitorMix, frames);

    if (m_memoryRecorder && m_useMemoryRecorder)
        m_memoryRecorder->record(mainMix, frames);

    if (m_broadcasting) {
        if (m_encoder)
            m_encoder->encode(mainMix, static_cast<int>(frames));
        if (m_diskRecorder)
            m_diskRecorder->record(mainMix, frames);
    }

    const ODAudioBuffer output(mainMix, static_cast<unsigned int>(frames), kODMixSampleRate, kODMixChannels);
    m_outputPeakLeft = std::max(m_outputPeakLeft, output.getPeak(0));
    m_outputPeakRight = std::max(m_outputPeakRight, output.getPeak(1));
    m_peaksChanged = true;
}

void OndeloBroadcaster::playMonitorMix(const short* monitorMix, unsigned long frames)
{
    const int outputRate = m_AudioOutput->getSampleRate();
    if (outputRate == kODMixSampleRate) {
        m_AudioOutput->playAudioBuffer(monitorMix, static_cast<int>(frames));
        return;
    }
    // The converter takes at most a fixed number of frames in and out per
    // call; a long stretch (after a stall of the thread) is converted in
    // slices so that none of it is lost to the converter's limit.
    const unsigned long maxOutFrames = SampleRateConverter::kBufferSamples / kODMixChannels;
    const double ratio = static_cast<double>(std::max(1, outputRate)) / kODMixSampleRate;
    const unsigned long slice = std::max<unsigned long>(1, static_cast<unsigned long>(maxOutFrames / ratio * 0.9));
    const unsigned long capacityFrames = kConversionBufferSamples / kODMixChannels;
    unsigned long converted = 0;
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = std::min(slice, frames - done);
        if (converted + static_cast<unsigned long>(n * ratio) + 16 > capacityFrames)
            break;
        unsigned long outFrames = 0;
        m_monitorConverter->convert(monitorMix + done * kODMixChannels,
            m_monitorConversionBuffer + converted * kODMixChannels, n, outFrames);
        converted += outFrames;
        done += n;
    }
    m_AudioOutput->playAudioBuffer(m_monitorConversionBuffer, static_cast<int>(converted));
}

void OndeloBroadcaster::closeLostInputs()
{
    for (int i = m_inputs.size() - 1; i >= 0; --i) {
        IAudioInput* input = m_inputs.at(i);
        if (!input->isLost())
            continue;
        const QString deviceName = input->getDeviceName();
        qWarning().noquote() << kLostInputError << deviceName
                             << "- it may have been removed from the system; going on without it";
        // Its place in the mixers would hold the other devices back until
        // it counted as stale.
        m_mainMixer.forgetDevice(deviceName);
        m_monitorMixer.forgetDevice(deviceName);
        closeInputDevice(i);
        emit setInputChannelResult(false, deviceName, kLostInputError,
            deviceName + QStringLiteral(" stopped delivering audio - it may have been removed from the system"));
    }
}

void OndeloBroadcaster::outputPlaylistOrSilenceIfNeeded()
{
    if (!m_mainBuffer)
        return;
    const qint64 now = m_clock();
    if (!m_inputs.isEmpty() && m_hardwareAudioSeen && now - m_lastHardwareAudioTime < kSilenceAfterMs) {
        m_silenceFedUntil = -1;
        return;
    }
    // One tick's frames, and those of the ticks the timer let pass: a busy
    // machine keeps this thread from its timer now and then, and the timer
    // then drops the ticks it missed. Counted by ticks alone, a broadcast the
    // silence feed carries (a playlist with no device) fell behind the clock:
    // its listeners ran dry and its recording came out shorter than the
    // broadcast. A stall longer than the catch-up is not made up.
    qint64 limit = kSilenceCatchUpTicks;
    if (m_silenceFedUntil < 0) {
        if (m_hardwareAudioSeen) {
            // Taking over from device audio (a device pulled out, or gone
            // quiet): from where it ended, so the second the feed held back
            // is not missing from the broadcast and its recording.
            limit += kSilenceAfterMs / kTimerIntervalMs;
            m_silenceFedUntil = std::max(m_lastHardwareAudioTime, now - limit * kTimerIntervalMs);
        } else {
            m_silenceFedUntil = now - kTimerIntervalMs;
        }
    }
    const qint64 due = (now - m_silenceFedUntil) / kTimerIntervalMs;
    const qint64 ticks = std::clamp<qint64>(due, 1, limit);
    m_silenceFedUntil = due > limit ? now : m_silenceFedUntil + ticks * kTimerIntervalMs;

    const unsigned long frames = static_cast<unsigned long>(ticks) * kSilenceFrames;
    const size_t bytes = frames * kODMixChannels * sizeof(short);
    std::memset(m_mainBuffer, 0, bytes);
    std::memset(m_pullBuffer, 0, bytes);
    std::memset(m_monitorBuffer, 0, bytes);
    mixPullDevicesIntoOutput(frames);
    handleMixerOutput(m_mainBuffer, m_monitorBuffer, frames);
}

// ---------------------------------------------------------------------------
// Meters

void OndeloBroadcaster::updatePeaksInput(const ODAudioBuffer& buffer, const QString& deviceName,
    const QList<ChannelSetting>& settings)
{
    for (const ChannelSetting& setting : settings) {
        const DeviceChannel key(deviceName, setting.channel, 1.0f);
        const short peak = DeviceMixer::clip16(
            static_cast<float>(buffer.getPeak(setting.channel)) * DeviceMixer::usableGain(setting.gain));
        auto it = m_inputPeaks.find(key);
        if (it == m_inputPeaks.end())
            m_inputPeaks.insert(key, std::max<short>(0, peak));
        else
            it.value() = std::max(it.value(), peak);
    }
    m_peaksChanged = true;
}

void OndeloBroadcaster::sendPeaks()
{
    if (!m_peaksChanged)
        return;
    emit peaksUpdated(m_inputPeaks, m_outputPeakLeft, m_outputPeakRight);
    clearPeaks();
}

void OndeloBroadcaster::clearPeaks()
{
    for (auto it = m_inputPeaks.begin(); it != m_inputPeaks.end(); ++it)
        it.value() = 0;
    m_outputPeakLeft = 0;
    m_outputPeakRight = 0;
    m_peaksChanged = false;
}

void OndeloBroadcaster::synchronisePeakMapToDeviceChannels(const QList<DeviceChannel>& channels)
{
    m_inputPeaks.clear();
    for (const DeviceChannel& channel : channels) {
        if (!m_inputPeaks.contains(channel))
            m_inputPeaks.insert(channel, 0);
    }
    m_outputPeakLeft = 0;
    m_outputPeakRight = 0;
    m_peaksChanged = true;
    sendPeaks();
}

// ---------------------------------------------------------------------------
// Input selection and channel settings

void OndeloBroadcaster::setInputChannels(DeviceChannelList deviceChannels, int bufferSizeInMilliseconds)
{
    qDebug().noquote().nospace() << "Set inputChannels with bufferSizeInMilliseconds : " << bufferSizeInMilliseconds
                                 << " ms";
    closeAllInputDevices();

    delete m_AudioOutput;
    m_AudioOutput = nullptr;

    // Sorted by name, so devices open (and failures are reported) in a fixed order.
    QMap<QString, QList<int>> channelsToOpen;
    QSet<QString> seen;
    for (int i = 0; i < deviceChannels.size(); ++i) {
        const DeviceChannel& entry = deviceChannels.at(i);
        QList<int>& channelList = channelsToOpen[entry.deviceName];
        if (channelList.contains(entry.channel)) {
            qDebug().nospace() << "NOT adding channel " << entry.channel << " as it is ALREADY in the list";
        } else {
            qDebug().nospace() << "Adding channel " << entry.channel << " as it is not yet in the list";
            channelList.append(entry.channel);
        }
        qDebug().noquote().nospace() << "  * Device " << i << " - " << entry.deviceName << " - channelList : "
                                     << channelList;

        QList<ChannelSetting> settings;
        if (seen.contains(entry.deviceName))
            settings = m_channelSettings.value(entry.deviceName);
        seen.insert(entry.deviceName);
        settings.append(ChannelSetting(entry.channel, entry.gain, false));
        m_channelSettings.insert(entry.deviceName, settings);
    }

    for (auto it = channelsToOpen.cbegin(); it != channelsToOpen.cend(); ++it) {
        const QString& name = it.key();
        qDebug().noquote().nospace() << "Creating audio input for " << name;
        IAudioInput* input = m_audioInterfaceManager
            ? m_audioInterfaceManager->createAudioInput(name, bufferSizeInMilliseconds, it.value())
            : nullptr;
        if (input && !input->isErrorRaised()) {
            m_inputs.append(input);
            continue;
        }
        QString userFriendlyError;
        QString technicalError;
        openingError(input, userFriendlyError, technicalError);
        emit setInputChannelResult(false, name, userFriendlyError, technicalError);
        delete input;
    }

    qDebug().noquote() << " Set monitoring device back with" << m_monitoringDeviceName << "and channels"
                       << m_monitoringLeftChannel << "and" << m_monitoringRightChannel;
    setMonitoringDevice(m_monitoringDeviceName, m_monitoringLeftChannel, m_monitoringRightChannel);

    resetAudioChain();
    if (m_encoder)
        m_encoder->reset();
    synchronisePeakMapToDeviceChannels(deviceChannels);
    emit setInputChannelResult(true, QString(), QString(), QString());
}

void OndeloBroadcaster::closeAllInputDevices()
{
    qDebug() << "OndeloBroadcaster::closeAllInputDevices()";
    for (int i = m_inputs.size() - 1; i >= 0; --i)
        closeInputDevice(i);
}

void OndeloBroadcaster::closeInputDevice(int deviceIndex)
{
    if (deviceIndex < 0 || deviceIndex >= m_inputs.size()) {
        qWarning() << "OndeloBroadcaster::closeInputDevice: no open input at index" << deviceIndex;
        return;
    }
    IAudioInput* input = m_inputs.takeAt(deviceIndex);
    m_channelSettings.remove(input->getDeviceName());
    delete input;
}

void OndeloBroadcaster::resetAudioChain()
{
    qDebug() << "OndeloBroadcaster::resetAudioChain()";
    m_mainMixer.reset();
    m_monitorMixer.reset();
    for (IAudioInput* input : qAsConst(m_inputs))
        input->reset();
    if (m_AudioOutput)
        m_AudioOutput->reset();
}

void OndeloBroadcaster::setInputChannelState(DeviceChannel channel)
{
    auto it = m_channelSettings.find(channel.deviceName);
    if (it == m_channelSettings.end()) {
        qDebug().noquote().nospace()
            << "OndeloBroadcaster::setInputChannelState called for a device that isn't open!  device = "
            << channel.deviceName;
        return;
    }
    bool matched = false;
    for (ChannelSetting& setting : it.value()) {
        if (setting.channel == channel.channel) {
            setting.gain = channel.gain;
            matched = true;
        }
    }
    if (!matched)
        qDebug().noquote().nospace()
            << "OndeloBroadcaster::setInputChannelState addressing a channel which isn't active!  device = "
            << channel.deviceName << ", channel = " << channel.channel;
}

void OndeloBroadcaster::setOutputVolume(float volume)
{
    if (volume > 1.0f)
        m_outputVolume = 1.0f;
    else if (volume >= 0.0f)
        m_outputVolume = volume;
    else
        m_outputVolume = 0.0f; // below 0, and NaN
}

void OndeloBroadcaster::reloadAudioDevices()
{
    closeAllInputDevices();
    delete m_AudioOutput;
    m_AudioOutput = nullptr;
    m_monitoringDeviceName.clear();
    m_monitoringLeftChannel = 0;
    m_monitoringRightChannel = 0;
    if (m_audioInterfaceManager)
        m_audioInterfaceManager->reloadDevices();
}

// ---------------------------------------------------------------------------
// Monitoring

void OndeloBroadcaster::setMonitoringDevice(QString deviceName, int leftChannelIndex, int rightChannelIndex)
{
    qDebug().noquote().nospace() << "OndeloBroadcaster::setMonitoring(" << deviceName << "," << leftChannelIndex
                                 << "," << rightChannelIndex << ")";
    delete m_AudioOutput;
    m_AudioOutput = nullptr;

    if (deviceName.isEmpty()) {
        m_monitoringDeviceName.clear();
        m_monitoringLeftChannel = 0;
        m_monitoringRightChannel = 0;
        return;
    }

    int bufferSize = 0;
    for (IAudioInput* input : qAsConst(m_inputs)) {
        if (input->getDeviceName() == deviceName) {
            bufferSize = input->getBufferSizeInFrames();
            qDebug().noquote() << "  * Found matching device" << deviceName << "with buffer size" << bufferSize;
            break;
        }
    }

    IAudioOutput* output = m_audioInterfaceManager
        ? m_audioInterfaceManager->createAudioOutput(deviceName, leftChannelIndex, rightChannelIndex, bufferSize)
        : nullptr;
    qDebug().nospace() << "m_AudioOutput is " << output;

    if (output && !output->isErrorRaised()) {
        m_AudioOutput = output;
        m_monitorConverter->reset(kODMixSampleRate, output->getSampleRate(), kODMixChannels);
        m_monitoringDeviceName = deviceName;
        m_monitoringLeftChannel = leftChannelIndex;
        m_monitoringRightChannel = rightChannelIndex;
        emit setMonitoringResult(true, deviceName, QString(), QString());
        return;
    }

    QString userFriendlyError;
    QString technicalError;
    openingError(output, userFriendlyError, technicalError);
    emit setMonitoringResult(false, deviceName, userFriendlyError, technicalError);
    delete output;
}

void OndeloBroadcaster::toggleMonitorDevice(QString deviceName, QVariantMap deviceMonitoringChannels)
{
    if (deviceName.isEmpty())
        return;
    QList<ChannelSetting> settings = m_channelSettings.value(deviceName);
    for (ChannelSetting& setting : settings)
        setting.enabled = deviceMonitoringChannels.value(QString::number(setting.channel)).toBool();
    m_channelSettings.insert(deviceName, settings);
}

// ---------------------------------------------------------------------------
// Broadcast control

bool OndeloBroadcaster::setEncoderType(QString encoderType)
{
    qDebug().noquote() << "Set up" << encoderType << "encoder";
    if (m_encoder) {
        m_encoder->deleteLater();
        m_encoder = nullptr;
    }
    IEncoder* encoder = IEncoder::create(encoderType);
    if (!encoder) {
        qDebug() << "IEncoder::create returned NULL - is this a valid encoderType?";
        return false;
    }
    m_encoder = encoder;
    if (!m_encoder->initialize()) {
        qDebug().noquote() << "Could not create" << encoderType << "encoder, aborting";
        return false;
    }
    connect(this, &OndeloBroadcaster::setEncoderOptions, m_encoder, &IEncoder::setEncoderOptions);
    connect(m_encoder, &IEncoder::encoded, this, &OndeloBroadcaster::handleEncodedAudio);
    return true;
}

bool OndeloBroadcaster::broadcast(QString uid, QString title, QString categoryName, QString host, int port,
    QString mount)
{
    for (int i = 0; i < 5; ++i)
        qDebug() << "***************************";
    qDebug() << "Start broadcast";
    qDebug().noquote() << "  * title :" << title;
    qDebug().noquote() << "  * host :" << host;
    qDebug() << "  * port :" << port;
    qDebug().noquote() << "  * mount :" << mount;

    // Without an encoder there is nothing to stream and no type to announce;
    // a uid that is not an id the service hands out (a path, "..") would
    // name the recording file and the record. Either is refused before
    // anything is started or written, answered as a failed connection is, so
    // the user interface does not wait for an answer that cannot come.
    QString refusal;
    if (!m_encoder)
        refusal = QStringLiteral("there is no encoder");
    else if (!odIsServiceId(uid))
        refusal = QStringLiteral("\"%1\" is not a broadcast id of the service").arg(uid);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "Cannot start the broadcast:" << refusal;
        emit connectionStatusChanged(QStringLiteral("failed"), 0);
        emit broadcastAttempted(false, false);
        return false;
    }

    delete m_icecastClient;
    m_icecastClient = nullptr;

    // A stop still waiting for the last recorder: ending it completes the
    // file, and the stop is answered before this broadcast begins.
    if (!m_stopsPending.isEmpty()) {
        endDiskRecorder();
        reportStopped();
    }
    m_broadcastUid = uid;
    m_recordingPaused = false;
    m_recordingFailed = false;
    setupDiskRecorder(uid);

    m_icecastClient = new ODIcecastClient(this);
    m_icecastClient->setMimeType(m_encoder->mimeType());
    m_icecastClient->setBroadcastTitle(title);
    m_icecastClient->setBroadcastGenre(categoryName);
    // The relay first: the window hears each status before the answer it causes.
    connect(m_icecastClient, &ODIcecastClient::statusChanged, this, &OndeloBroadcaster::connectionStatusChanged);
    connect(m_icecastClient, &ODIcecastClient::statusChanged, this, &OndeloBroadcaster::handleConnectionStatusChanged);
    m_icecastClient->start(host, static_cast<ushort>(port), mount);

    m_broadcasting = true;

    if (m_zavoriviManager)
        m_zavoriviManager->createBroadcast(uid, title, categoryName, host, port, mount, m_recordedBitrate, 0);
    return true;
}

bool OndeloBroadcaster::broadcastExtraParams(QString uid, QString title, QString categoryName, QString host,
    int port, QString mount, int bitrate)
{
    Q_UNUSED(bitrate)
    m_recordedBitrate = 60;
    broadcast(uid, title, categoryName, host, port, mount);
    return true;
}

void OndeloBroadcaster::stop()
{
    if (m_icecastClient)
        m_icecastClient->stop();
    m_broadcasting = false;
    if (m_recordingPaused || m_recordingFailed) {
        m_recordingPaused = false;
        m_recordingFailed = false;
        emit recordingStateChanged(m_recording ? QStringLiteral("on") : QStringLiteral("off"));
    }

    // Whoever hears of the stop may read the recording at once (the
    // recordings window lists it with its length): the stop is answered once
    // the recorder has closed the file, or after a bounded wait.
    // The uid goes with its stop: a later stop (again, or after a broadcast
    // the engine refused) has no broadcast of its own to name.
    m_stopsPending.append(std::exchange(m_broadcastUid, QString()));
    if (m_diskRecorder && m_diskRecorder->isRunning() && m_recorderCloseTimer) {
        QMetaObject::invokeMethod(m_diskRecorder, &DiskRecorder::finish, Qt::QueuedConnection);
        m_recorderCloseTimer->start();
        return;
    }
    reportStopped();
}

void OndeloBroadcaster::reportStopped()
{
    if (m_recorderCloseTimer)
        m_recorderCloseTimer->stop();
    const QStringList stops = m_stopsPending;
    m_stopsPending.clear();
    for (const QString& uid : stops)
        emit stopped(uid);
}

void OndeloBroadcaster::handleRecorderClosed()
{
    if (!m_stopsPending.isEmpty())
        reportStopped();
}

void OndeloBroadcaster::handleRecorderFailed()
{
    if (!m_broadcasting || m_recordingFailed)
        return;
    // The switch must not read "on" while nothing is written. Switched off,
    // it reads "off" as it is: the failure shows once it is switched on.
    m_recordingFailed = true;
    m_recordingPaused = false;
    if (m_recording)
        emit recordingStateChanged(QStringLiteral("failed"));
}

void OndeloBroadcaster::handleRecorderWritingFailed()
{
    if (!m_broadcasting || !m_recording || m_recordingPaused)
        return;
    m_recordingPaused = true;
    emit recordingStateChanged(QStringLiteral("paused"));
}

void OndeloBroadcaster::handleRecorderWritingResumed()
{
    if (!m_recordingPaused)
        return;
    m_recordingPaused = false;
    emit recordingStateChanged(QStringLiteral("resumed"));
}

bool OndeloBroadcaster::setupDiskRecorder(QString uid)
{
    endDiskRecorder();

    m_diskRecorder = new DiskRecorder(uid, m_recording);
    qDebug() << "[Recorder] moveToThread";
    m_diskRecorder->moveToThread(m_diskRecorder);
    connect(this, &OndeloBroadcaster::enableRecording, m_diskRecorder, &DiskRecorder::enable, Qt::QueuedConnection);
    connect(this, &OndeloBroadcaster::disableRecording, m_diskRecorder, &DiskRecorder::disable, Qt::QueuedConnection);
    // `stop` asks it to finish and waits for the closed file.
    connect(m_diskRecorder, &DiskRecorder::started, this, &OndeloBroadcaster::recordingStarted, Qt::QueuedConnection);
    // Reports of a recorder that has been replaced meanwhile (still queued
    // when it went) are of no matter: each is taken only while its recorder
    // is the current one.
    const quint64 generation = m_recorderGeneration;
    const auto whileCurrent = [this, generation](void (OndeloBroadcaster::*handler)()) {
        return [this, generation, handler] {
            if (generation == m_recorderGeneration)
                (this->*handler)();
        };
    };
    connect(m_diskRecorder, &DiskRecorder::writingFailed, this,
        whileCurrent(&OndeloBroadcaster::handleRecorderWritingFailed), Qt::QueuedConnection);
    connect(m_diskRecorder, &DiskRecorder::writingResumed, this,
        whileCurrent(&OndeloBroadcaster::handleRecorderWritingResumed), Qt::QueuedConnection);
    connect(m_diskRecorder, &DiskRecorder::recordingClosed, this,
        whileCurrent(&OndeloBroadcaster::handleRecorderClosed), Qt::QueuedConnection);
    connect(m_diskRecorder, &DiskRecorder::started, this,
        [this, generation](bool success) {
            if (!success && generation == m_recorderGeneration)
                handleRecorderFailed();
        },
        Qt::QueuedConnection);
    // Whichever recorder it was: its file is complete now, also one that
    // outlived the stop's wait.
    connect(m_diskRecorder, &DiskRecorder::recordingClosed, this, [this, uid] { emit recordingClosed(uid); },
        Qt::QueuedConnection);
    m_diskRecorder->start(QThread::InheritPriority);
    return true;
}

void OndeloBroadcaster::endDiskRecorder()
{
    if (!m_diskRecorder)
        return;
    // Its thread finishes the file before it ends. Deleted here rather than
    // later: an object whose own thread has ended never gets to a deferred
    // deletion, and would keep its file and buffers to the end of the process.
    m_diskRecorder->exit(0);
    m_diskRecorder->wait();
    delete m_diskRecorder;
    m_diskRecorder = nullptr;
    ++m_recorderGeneration;
}

void OndeloBroadcaster::setRecording(bool isRecording)
{
    qDebug().noquote().nospace() << "[SIGNAL] OndeloBroadcaster::setRecording(" << (isRecording ? "true" : "false")
                                 << ")";
    if (isRecording == m_recording)
        return;
    m_recording = isRecording;
    m_recordingPaused = false;
    if (isRecording)
        emit enableRecording();
    else
        emit disableRecording();
    // Switched on again after the recorder failed, there is still no file.
    emit recordingStateChanged(!isRecording   ? QStringLiteral("off")
                               : m_recordingFailed ? QStringLiteral("failed")
                                                   : QStringLiteral("on"));
}

void OndeloBroadcaster::abortRecording()
{
    // Off air there is no file to protect; a broadcast started with little
    // room left is caught by the next check.
    if (!m_broadcasting || !m_recording)
        return;
    qWarning() << "[Recorder] Too little disk space left: recording switched off";
    // The switch goes off with it, so the user sees the truth and can switch
    // recording on again once there is room.
    m_recording = false;
    m_recordingPaused = false;
    emit disableRecording();
    emit recordingStateChanged(QStringLiteral("aborted"));
}

void OndeloBroadcaster::handleEncodedAudio(unsigned char* data, unsigned long size)
{
    if (m_broadcasting && m_icecastClient)
        m_icecastClient->write(data, static_cast<qint64>(size));
}

void OndeloBroadcaster::handleConnectionStatusChanged(QString status, int secondsUntilReconnect)
{
    Q_UNUSED(secondsUntilReconnect)
    if (!m_broadcasting)
        return;
    if (status == QLatin1String("connected"))
        emit broadcastAttempted(true, false);
    else if (status == QLatin1String("failed"))
        emit broadcastAttempted(false, false);
}

// ---------------------------------------------------------------------------
// In-memory recorder

void OndeloBroadcaster::setUseMemoryRecorder(bool useMemoryRecorder)
{
    if (useMemoryRecorder) {
        if (!m_memoryRecorder) {
            m_memoryRecorder = new InMemoryAudioRecorder(this, kMemoryDeviceName);
            m_pullInputs.insert(m_memoryRecorder);
            m_channelSettings.insert(kMemoryDeviceName, pullInputSettings());
        }
        m_memoryRecorder->reset();
    } else if (m_memoryRecorder) {
        m_pullInputs.remove(m_memoryRecorder);
        m_channelSettings.remove(kMemoryDeviceName);
        delete m_memoryRecorder;
        m_memoryRecorder = nullptr;
    }
    m_useMemoryRecorder = useMemoryRecorder;
}

void OndeloBroadcaster::setPlaybackMemoryRecorder()
{
    if (m_memoryRecorder)
        m_memoryRecorder->playback();
}
