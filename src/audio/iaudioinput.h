#pragma once

#include "odaudioerror.h"

#include <QObject>
#include <QString>

class IAudioNotificationSink;
class ODAudioBuffer;

// A capture device as the engine sees it. Opening failures are left in the
// error pair. Implementations send `closed` from their destructor, once the
// device is closed, so deleting an input takes it out of the manager's map.
class IAudioInput : public QObject, public ODAudioErrorReporter
{
    Q_OBJECT

public:
    IAudioInput(IAudioNotificationSink* sink, const QString& deviceName, QObject* parent = nullptr);

    QString getDeviceName() const { return m_deviceName; }
    // True once the device failed while open (pulled out, say): it delivers
    // nothing more. Asked on the owner's thread.
    virtual bool isLost() const { return false; }

public slots:
    virtual int getBufferSizeInFrames() = 0;
    virtual void reset() = 0;

signals:
    void closed(QString deviceName);

protected:
    // Hands a captured chunk to the sink on the calling thread.
    void handleAudioInput(ODAudioBuffer& buffer);

    QString m_deviceName;
    IAudioNotificationSink* m_sink;
};

// A capture-like source that the engine pulls stereo 44100 Hz frames from
// (the in-memory recorder, the playlist).
class IPullAudioInput : public IAudioInput
{
    Q_OBJECT

public:
    using IAudioInput::IAudioInput;

public slots:
    // On entry `frames` is the number of frames wanted; writes at most that
    // many interleaved stereo frames to `out` and sets `frames` to the number
    // written (0 when there is nothing).
    virtual void getData(short* out, unsigned long& frames) = 0;
};
