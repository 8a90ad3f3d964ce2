#pragma once

#include <QString>

class ODAudioBuffer;

// How the device layer reports to its owner (the broadcaster). Both calls
// arrive on the owner's thread.
class IAudioNotificationSink
{
public:
    virtual ~IAudioNotificationSink() = default;

    virtual void availableDevicesChanged() = 0;
    virtual void handleAudioInput(ODAudioBuffer& buffer, const QString& deviceName) = 0;
};
