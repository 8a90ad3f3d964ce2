// Answers of the broadcaster's device layer, for the mixer screens.

#include "bridge/windowqml.h"

void WindowQML::notifyAvailableDevices(AudioDeviceInfoList inputs, AudioDeviceInfoList outputs, bool reloaded)
{
    m_inputDevices = inputs;
    m_outputDevices = outputs;
    emit audioDevicesAvailable(inputs.size(), outputs.size(), reloaded);
}

void WindowQML::processAudioInitializationState(bool audioInitialized)
{
    Q_UNUSED(audioInitialized)
}

void WindowQML::setInputChannelResult(bool success, QString deviceNameFailed, QString userFriendlyError,
                                      QString technicalError)
{
    Q_UNUSED(success)
    Q_UNUSED(deviceNameFailed)
    Q_UNUSED(userFriendlyError)
    Q_UNUSED(technicalError)
}

void WindowQML::setMonitoringResult(bool success, QString deviceName, QString userFriendlyError,
                                    QString technicalError)
{
    Q_UNUSED(success)
    Q_UNUSED(deviceName)
    Q_UNUSED(userFriendlyError)
    Q_UNUSED(technicalError)
}

void WindowQML::peaksReceived(DeviceChannelPeakMap inputPeaksMap, short outputPeakLeft, short outputPeakRight)
{
    Q_UNUSED(inputPeaksMap)
    Q_UNUSED(outputPeakLeft)
    Q_UNUSED(outputPeakRight)
}
