/*
 * Base for playback devices: stores the sink and name, starts with a default technical error, and
 * refuses buffer size changes unless overridden.
 */
#include "iaudiooutput.h"

IAudioOutput::IAudioOutput(IAudioNotificationSink* sink, const QString& deviceName, QObject* parent)
    : QObject(parent)
    , ODAudioErrorReporter(QStringLiteral("No error has been reported to IAudioOutput"))
    , m_sink(sink)
    , m_deviceName(deviceName)
{
}

bool IAudioOutput::setBufferSizeInFrames(int /*frames*/)
{
    return false;
}
