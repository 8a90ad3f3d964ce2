// Audio devices, channel selections, monitoring and levels between the mixer
// screens and the broadcaster: QML values one way, the engine's typed values
// the other.

#include "bridge/windowqml.h"

#include <QDebug>

namespace {

// The fields that input and output devices share; getAudioInputDevice adds the buffer-size range
// on top, so an output map never has those two keys.
QVariantMap deviceMap(const AudioDeviceInfo& device)
{
    QVariantMap map;
    map.insert(QStringLiteral("name"), device.name);
    map.insert(QStringLiteral("numberOfChannels"), device.numberOfChannels);
    map.insert(QStringLiteral("hostApi"), device.hostApi);
    map.insert(QStringLiteral("isDefault"), device.isDefault);
    map.insert(QStringLiteral("isLoopback"), device.isLoopback);
    return map;
}

} // namespace

QVariant WindowQML::getAudioInputDevice(int index)
{
    // An index outside the last reported list gives an empty map rather than a failure. For
    // example, with three inputs, index 3 or -1 returns {} and QML reads every key as undefined.
    if (index < 0 || index >= m_inputDevices.size())
        return QVariantMap();
    const AudioDeviceInfo& device = m_inputDevices.at(index);
    QVariantMap map = deviceMap(device);
    // Stored as int so the scene receives plain numbers whatever type the device info uses for
    // frame counts.
    map.insert(QStringLiteral("minimumBufferSizeInFrames"), static_cast<int>(device.minimumBufferSizeInFrames));
    map.insert(QStringLiteral("maximumBufferSizeInFrames"), static_cast<int>(device.maximumBufferSizeInFrames));
    return map;
}

QVariant WindowQML::getAudioOutputDevice(int index)
{
    if (index < 0 || index >= m_outputDevices.size())
        return QVariantMap();
    return deviceMap(m_outputDevices.at(index));
}

void WindowQML::readChannelEntries(const QVariantList& data, const std::function<void(const DeviceChannel&)>& take)
{
    // Entries are read strictly in list order and handed on one by one, with no de-duplication. A
    // channel listed twice is passed to take twice, and the later entry arrives last.
    for (int i = 0; i < data.size(); ++i) {
        const QVariantMap entry = data.at(i).toMap();
        const QString deviceName = entry.value(QStringLiteral("deviceName")).toString();
        const int channelIndex = entry.value(QStringLiteral("channelIndex")).toInt();
        const float volume = entry.value(QStringLiteral("volume")).toFloat();
        qDebug().noquote().nospace() << "   * Device '" << i << "' : '" << deviceName << "', chan '" << channelIndex
                                     << "', vol: " << volume << "'";
        take(DeviceChannel(deviceName, channelIndex, volume));
    }
}

void WindowQML::selectAudioInputDevices(QVariantList data, int bufferSizeInMilliseconds)
{
    qDebug() << "WindowQML::selectAudioInputDevices";
    DeviceChannelList channels;
    // The whole selection is gathered into one list so the broadcaster gets a single
    // setInputChannels request. An empty data list still sends one request, with no channels.
    readChannelEntries(data, [&channels](const DeviceChannel& channel) { channels.append(channel); });
    emit setInputChannels(channels, bufferSizeInMilliseconds);
}

void WindowQML::setAudioInputDevicesAmplitude(QVariantList data)
{
    qDebug() << "WindowQML::setAudioInputDeviceAmplitude()";
    // Unlike the selection, each entry becomes its own setInputChannelState emission. Three
    // entries mean three separate requests, each changing one channel's gain.
    readChannelEntries(data, [this](const DeviceChannel& channel) { emit setInputChannelState(channel); });
}

void WindowQML::selectAudioOutputDevice(QString outputDeviceName, int outputChannel1, int outputChannel2)
{
    qDebug().noquote().nospace() << "WindowQML::selectAudioOutputDevice(" << outputDeviceName << ")";
    // An empty name always goes out with channels 0 and 0, whatever channels the caller passed, so
    // switching off never carries stale indices.
    if (outputDeviceName.isEmpty())
        emit setMonitoringDevice(QString(), 0, 0);
    else
        emit setMonitoringDevice(outputDeviceName, outputChannel1, outputChannel2);
}

void WindowQML::setMonitoringDevices(QVariantMap devices)
{
    // QVariantMap iterates in ascending key order.
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it)
        emit toggleMonitorDevice(it.key(), it.value().toMap());
}

void WindowQML::notifyAvailableDevices(AudioDeviceInfoList inputs, AudioDeviceInfoList outputs, bool reloaded)
{
    // Both lists are replaced before the signal goes out, so a handler that calls
    // getAudioInputDevice(i) for i below the reported count reads the new devices.
    m_inputDevices = inputs;
    m_outputDevices = outputs;
    emit audioDevicesAvailable(inputs.size(), outputs.size(), reloaded);
}

void WindowQML::processAudioInitializationState(bool audioInitialized)
{
    // Success sends nothing; the scene hears only about a failed start.
    if (!audioInitialized)
        emit updateAudioDrivers(0);
}

void WindowQML::setInputChannelResult(bool success, QString deviceNameFailed, QString userFriendlyError,
                                      QString technicalError)
{
    // On success the input answer carries no device name, unlike the monitoring answer, which
    // echoes deviceName.
    if (success) {
        qDebug() << "WindowQML::setInputChannel succeeded";
        emit inputDeviceChangeSuccessful();
        return;
    }
    qDebug().noquote().nospace() << "WindowQML::setInputChannel FAILED! Device '" << deviceNameFailed
                                 << "' userFriendlyError = " << userFriendlyError
                                 << ", technicalError = " << technicalError;
    emit inputDeviceChangeFailed(deviceNameFailed, userFriendlyError, technicalError);
}

void WindowQML::setMonitoringResult(bool success, QString deviceName, QString userFriendlyError,
                                    QString technicalError)
{
    if (success) {
        qDebug() << "WindowQML::setMonitoring succeeded";
        emit outputDeviceChangeSuccessful(deviceName);
        return;
    }
    emit outputDeviceChangeFailed(deviceName, userFriendlyError, technicalError);
    qDebug().noquote().nospace() << "WindowQML::setMonitoring FAILED!  userFriendlyError = " << userFriendlyError
                                 << ", technicalError = " << technicalError;
}

void WindowQML::peaksReceived(DeviceChannelPeakMap inputPeaksMap, short outputPeakLeft, short outputPeakRight)
{
    QVariantList peaks;
    peaks.reserve(inputPeaksMap.size());
    // Entries follow the peak map's iteration order. Each short peak is widened to int for
    // QVariant, so -32768 stays -32768.
    for (auto it = inputPeaksMap.constBegin(); it != inputPeaksMap.constEnd(); ++it) {
        QVariantMap entry;
        entry.insert(QStringLiteral("deviceName"), it.key().deviceName);
        entry.insert(QStringLiteral("channelIndex"), it.key().channel);
        entry.insert(QStringLiteral("peak"), static_cast<int>(it.value()));
        peaks.append(entry);
    }
    emit sendPeaks(peaks, outputPeakLeft, outputPeakRight);
}
