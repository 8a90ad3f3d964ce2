/*
 * Stores an input's device name and sink, and forwards captured buffers, tagged with that name, to
 * the sink when one is set.
 */
#include "iaudioinput.h"

#include "iaudionotificationsink.h"

IAudioInput::IAudioInput(IAudioNotificationSink* sink, const QString& deviceName, QObject* parent)
    : QObject(parent)
    , ODAudioErrorReporter(QStringLiteral("No error has been reported to IAudioInput"))
    , m_deviceName(deviceName)
    , m_sink(sink)
{
}

void IAudioInput::handleAudioInput(ODAudioBuffer& buffer)
{
    if (m_sink)
        m_sink->handleAudioInput(buffer, m_deviceName);
}
