#pragma once

#include "iaudiointerfacemanager.h"

// The device backend over PortAudio. Made by the broadcaster on its own
// thread, which alone calls it: PortAudio's device calls are not made from any
// other thread. Nothing is cached: every listing asks the library.
class PortAudioInterfaceManager : public IAudioInterfaceManager
{
    Q_OBJECT

public:
    explicit PortAudioInterfaceManager(IAudioNotificationSink* sink, QObject* parent = nullptr);
    ~PortAudioInterfaceManager() override;

    bool isInitialized() const override;
    void getInputDevices(QList<AudioDeviceInfo>& out) override;
    void getOutputDevices(QList<AudioDeviceInfo>& out) override;
    IAudioInput* createAudioInput(QString deviceName, int bufferSizeInMilliseconds, QList<int> channels) override;
    IAudioOutput* createAudioOutput(QString deviceName, int channelLeft, int channelRight,
        int bufferSizeInFrames) override;
    // Terminates and re-initialises the library, so devices plugged in since
    // are seen, then tells the sink to read both lists again. Close every
    // input first.
    void reloadDevices() override;

    // The library's default sample rate of the first input (output) device of
    // that name, 0 when there is none; streams open at this rate.
    double deviceSampleRate(const QString& deviceName, bool input) const;

    // Devices with at least one input (output) channel, counted when the
    // library was initialised.
    int inputDeviceCount() const { return m_inputDeviceCount; }
    int outputDeviceCount() const { return m_outputDeviceCount; }

public slots:
    void setSystemDefaultOutputDevice(QString deviceName) override;
    void resetSystemDefaultOutputDevice() override;

private:
    void initializePortAudio();
    void closePortAudio();
    void listDevices(QList<AudioDeviceInfo>& out, bool input);

    int m_inputDeviceCount = 0;
    int m_outputDeviceCount = 0;
    bool m_initialized = false;
};
