#pragma once

// A device backend whose devices are a script: the broadcaster runs its real
// chain over it, and the test decides what each device captures, when, and
// which openings fail. Inputs deliver only when told to; outputs keep every
// frame they are given. Everything here is used on the broadcaster thread
// (tests reach it through ODEngineHarness::onEngine).

#include "audio/iaudioinput.h"
#include "audio/iaudiointerfacemanager.h"
#include "audio/iaudiooutput.h"
#include "audio/odaudiotypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

struct ScriptedDevice {
    QString name;
    int rate = 44100;
    int inputChannels = 2;
    int outputChannels = 2;
    // Opening fails with these texts when set.
    bool failInput = false;
    bool failOutput = false;
    QString userFriendlyError = QStringLiteral("The device could not be opened");
    QString technicalError = QStringLiteral("scripted failure");
};

class ScriptedAudioBackend;

class ScriptedInput : public IAudioInput
{
    Q_OBJECT

public:
    ScriptedInput(ScriptedAudioBackend* backend, IAudioNotificationSink* sink, const ScriptedDevice& device,
        int bufferSizeInMilliseconds, const QList<int>& channels);
    ~ScriptedInput() override;

    // Hands the sink one chunk laid out as the opened stream: one sample per
    // opened channel per frame, in the order the channels were requested.
    void deliver(const QVector<short>& interleaved);
    // The same, made from one value per opened channel repeated `frames` times.
    void deliverConstant(const QList<short>& perChannel, int frames);

    QList<int> channels() const { return m_channels; }
    int rate() const { return m_rate; }
    int resets() const { return m_resets; }
    // The device fails as an unplugged one does: it delivers nothing more.
    void lose() { m_lost = true; }
    bool isLost() const override { return m_lost; }

public slots:
    int getBufferSizeInFrames() override { return m_bufferFrames; }
    void reset() override { ++m_resets; }

private:
    ScriptedAudioBackend* m_backend;
    ODAudioChannelConfig m_config;
    QList<int> m_channels;
    int m_rate;
    int m_bufferFrames;
    int m_resets = 0;
    bool m_lost = false;
};

class ScriptedOutput : public IAudioOutput
{
    Q_OBJECT

public:
    ScriptedOutput(ScriptedAudioBackend* backend, IAudioNotificationSink* sink, const ScriptedDevice& device,
        int left, int right, int bufferSizeInFrames);
    ~ScriptedOutput() override;

    // Every stereo frame played so far.
    const QVector<short>& played() const { return m_played; }
    int playedFrames() const { return m_played.size() / 2; }
    int bufferSizeInFrames() const { return m_bufferFrames; }
    int resets() const { return m_resets; }

public slots:
    int getSampleRate() override { return m_rate; }
    int getNumberOfChannels() override { return m_channels; }
    void playAudioBuffer(const short* stereoData, int frames) override;
    void reset() override { ++m_resets; }

private:
    ScriptedAudioBackend* m_backend;
    QVector<short> m_played;
    int m_rate;
    int m_channels;
    int m_bufferFrames;
    int m_resets = 0;
};

class ScriptedAudioBackend : public IAudioInterfaceManager
{
    Q_OBJECT

public:
    // Events go to `eventLog` when given, so a test can read them after the
    // engine has deleted its backend.
    ScriptedAudioBackend(IAudioNotificationSink* sink, const QList<ScriptedDevice>& devices,
        QStringList* eventLog = nullptr);
    ~ScriptedAudioBackend() override;

    bool isInitialized() const override { return true; }
    void getInputDevices(QList<AudioDeviceInfo>& out) override;
    void getOutputDevices(QList<AudioDeviceInfo>& out) override;
    IAudioInput* createAudioInput(QString deviceName, int bufferSizeInMilliseconds, QList<int> channels) override;
    IAudioOutput* createAudioOutput(QString deviceName, int channelLeft, int channelRight,
        int bufferSizeInFrames) override;
    void reloadDevices() override;

    ScriptedInput* input(const QString& deviceName) const;
    ScriptedOutput* output() const { return m_output; }
    // "open A 0,1", "close A", "output M 0 1 512", "close output M", "reload"
    // in the order they happened.
    QStringList events() const { return *m_events; }
    void clearEvents() { m_events->clear(); }

    void noteEvent(const QString& event) { m_events->append(event); }
    void forgetOutput(ScriptedOutput* output);

    // Set by the broadcaster's backend relays.
    QStringList defaultOutputRequests() const { return m_defaultOutputRequests; }

public slots:
    void setSystemDefaultOutputDevice(QString deviceName) override;
    void resetSystemDefaultOutputDevice() override;

private:
    const ScriptedDevice* find(const QString& name) const;
    void listDevices(QList<AudioDeviceInfo>& out, bool inputs) const;

    QList<ScriptedDevice> m_devices;
    ScriptedOutput* m_output = nullptr;
    QStringList m_ownEvents;
    QStringList* m_events;
    QStringList m_defaultOutputRequests;
};
