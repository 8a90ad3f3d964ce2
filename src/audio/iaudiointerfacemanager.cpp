/*
 * Tracks open inputs by device name. trackAudioInput stores an input and connects its closed
 * signal to handleAudioInputDeviceClosed, which drops the entry again; getAudioInput returns null
 * for names not in the map.
 */
#include "iaudiointerfacemanager.h"

#include "iaudioinput.h"
#include "iaudionotificationsink.h"

#include <QDebug>

IAudioInterfaceManager::IAudioInterfaceManager(IAudioNotificationSink* sink, QObject* parent)
    : QObject(parent)
    , m_sink(sink)
{
}

IAudioInput* IAudioInterfaceManager::getAudioInput(const QString& deviceName) const
{
    return m_audioInputMap.value(deviceName, nullptr);
}

void IAudioInterfaceManager::handleAudioInputDeviceClosed(QString deviceName)
{
    if (m_audioInputMap.contains(deviceName)) {
        qDebug().noquote().nospace() << "handleAudioInputDeviceClosed (removing from m_audioInputMap): " << deviceName;
        m_audioInputMap.remove(deviceName);
    } else {
        qDebug().noquote().nospace() << "handleAudioInputDeviceClosed (NOT in m_audioInputMap so not removing): " << deviceName;
    }
}

void IAudioInterfaceManager::reportAvailableDevicesChanged()
{
    qDebug() << "IAudioInterfaceManager::reportAvailableDevicesChanged";
    if (m_sink)
        m_sink->availableDevicesChanged();
}

void IAudioInterfaceManager::trackAudioInput(IAudioInput* input)
{
    if (!input)
        return;
    // Inserting under an existing name replaces that entry.
    m_audioInputMap.insert(input->getDeviceName(), input);
    // A string-based connect: the signature text must match the declared signal and slot, or the
    // connection fails at run time with only a warning.
    connect(input, SIGNAL(closed(QString)), this, SLOT(handleAudioInputDeviceClosed(QString)));
}
