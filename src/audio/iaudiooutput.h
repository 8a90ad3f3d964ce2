#pragma once

#include "odaudioerror.h"

#include <QObject>
#include <QString>

class IAudioNotificationSink;

// A playback device (the monitoring output) as the engine sees it.
class IAudioOutput : public QObject, public ODAudioErrorReporter
{
    Q_OBJECT

public:
    IAudioOutput(IAudioNotificationSink* sink, const QString& deviceName, QObject* parent = nullptr);

    QString getDeviceName() const { return m_deviceName; }

public slots:
    virtual int getSampleRate() = 0;
    virtual int getNumberOfChannels() = 0;
    // Outputs that cannot change their buffer size keep this: nothing changes.
    virtual bool setBufferSizeInFrames(int frames);
    // Stereo frames at the output's own sample rate.
    virtual void playAudioBuffer(const short* stereoData, int frames) = 0;
    virtual void reset() = 0;

protected:
    IAudioNotificationSink* m_sink;
    QString m_deviceName;
};
