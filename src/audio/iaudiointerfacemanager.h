#pragma once

#include "odaudiotypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class IAudioInput;
class IAudioOutput;
class IAudioNotificationSink;

// The device backend: lists devices and opens inputs and outputs. Everything
// runs on the thread that owns the manager (the broadcaster's). The caller
// owns what `createAudioInput` and `createAudioOutput` return; the manager only
// keeps track of open inputs by name.
class IAudioInterfaceManager : public QObject
{
    Q_OBJECT

public:
    explicit IAudioInterfaceManager(IAudioNotificationSink* sink, QObject* parent = nullptr);

    virtual bool isInitialized() const = 0;
    // Both append one record per device.
    virtual void getInputDevices(QList<AudioDeviceInfo>& out) = 0;
    virtual void getOutputDevices(QList<AudioDeviceInfo>& out) = 0;
    // Always return an object; a failed opening leaves its error pair set.
    virtual IAudioInput* createAudioInput(QString deviceName, int bufferSizeInMilliseconds, QList<int> channels) = 0;
    virtual IAudioOutput* createAudioOutput(QString deviceName, int channelLeft, int channelRight,
        int bufferSizeInFrames)
        = 0;
    virtual void reloadDevices() = 0;

    // The open input of that name, or null.
    IAudioInput* getAudioInput(const QString& deviceName) const;

public slots:
    virtual void setSystemDefaultOutputDevice(QString deviceName) = 0;
    virtual void resetSystemDefaultOutputDevice() = 0;

    void handleAudioInputDeviceClosed(QString deviceName);

protected:
    // Logs and tells the sink to read both device lists again.
    void reportAvailableDevicesChanged();
    // Puts a newly created input into the map under its device name and
    // drops it from there when it closes.
    void trackAudioInput(IAudioInput* input);

    QHash<QString, IAudioInput*> m_audioInputMap;
    IAudioNotificationSink* m_sink;
};
