#pragma once

#include "audio/devicemixer.h"
#include "audio/iaudionotificationsink.h"
#include "audio/odaudiotypes.h"
#include "audio/odmonotonicclock.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <functional>

class DiskRecorder;
class IAudioInput;
class IAudioInterfaceManager;
class IAudioOutput;
class IEncoder;
class IPullAudioInput;
class InMemoryAudioRecorder;
class ODIcecastClient;
class ODZavoriviManager;
class QTimer;
class SampleRateConverter;

// Makes the device backend on the broadcaster thread, for the broadcaster as
// its notification sink. The program uses PortAudio; tests may script one.
using ODAudioBackendFactory = std::function<IAudioInterfaceManager*(IAudioNotificationSink* sink)>;
// Makes the playlist's pull input (device name "Playlist") in the constructor.
using ODPullInputFactory = std::function<IPullAudioInput*(IAudioNotificationSink* sink, const QString& deviceName)>;

// The broadcast engine. A thread that lives on itself: the application moves
// the object onto its own thread before starting it, so every slot (all of
// them reached through queued connections), every captured buffer and both
// 100 ms timers run on that one thread and the engine needs no locks.
//
// It captures the chosen channels of the open devices, mixes them with the
// pull inputs (the playlist, the in-memory recorder) into two stereo 44100 Hz
// mixes (the broadcast mix, with every listed channel and the output volume;
// the monitor mix, with only the enabled channels and no volume), plays the
// monitor mix on the monitoring output, meters inputs and output, and keeps
// the chain fed with silence when no device delivers.
class OndeloBroadcaster : public QThread, public IAudioNotificationSink
{
    Q_OBJECT

public:
    // Stereo frames of each engine buffer: the most one device buffer or one
    // mixer read carries.
    static constexpr unsigned long kMaxFrames = 512384;
    // One silence-feed tick: 100 ms at 44100 Hz.
    static constexpr unsigned long kSilenceFrames = 4410;
    static constexpr int kTimerIntervalMs = 100;
    // Device audio younger than this holds the silence feed back.
    static constexpr qint64 kSilenceAfterMs = 1000;
    // Most ticks one late tick of the silence feed makes up for (one second);
    // taking over from device audio, the second it held back comes on top.
    static constexpr int kSilenceCatchUpTicks = 10;
    static constexpr int kConversionBufferSamples = 4099072;
    // How long a stop waits for the disk recorder to close its file before
    // it is reported all the same.
    static constexpr int kRecorderCloseTimeoutMs = 5000;

    // Empty factories give the program's own backend and playlist input.
    explicit OndeloBroadcaster(ODAudioBackendFactory backendFactory = ODAudioBackendFactory(),
        ODPullInputFactory playlistInputFactory = ODPullInputFactory());
    ~OndeloBroadcaster() override;

    // Time for the silence feed and both mixers (monotonic by default). Set
    // before the thread starts.
    void setClock(ODMonotonicClock clock);

    // The pull input the playlist generator fills: a PlaylistAudioInput
    // unless a factory made another.
    IPullAudioInput* playlistInput() const { return m_playlistInput; }

    // For inspection on the engine thread.
    IAudioInterfaceManager* audioInterfaceManager() const { return m_audioInterfaceManager; }
    IAudioOutput* monitoringOutput() const { return m_AudioOutput; }
    InMemoryAudioRecorder* memoryRecorder() const { return m_memoryRecorder; }
    IEncoder* encoder() const { return m_encoder; }
    QList<IAudioInput*> openInputs() const { return m_inputs; }
    QHash<QString, QList<ChannelSetting>> channelSettings() const { return m_channelSettings; }
    QSet<IPullAudioInput*> pullInputs() const { return m_pullInputs; }
    float outputVolume() const { return m_outputVolume; }
    QString monitoringDeviceName() const { return m_monitoringDeviceName; }
    int monitoringLeftChannel() const { return m_monitoringLeftChannel; }
    int monitoringRightChannel() const { return m_monitoringRightChannel; }
    bool isBroadcasting() const { return m_broadcasting; }
    bool isRecording() const { return m_recording; }
    bool isRecordingPaused() const { return m_recordingPaused; }
    bool usesMemoryRecorder() const { return m_useMemoryRecorder; }
    DiskRecorder* diskRecorder() const { return m_diskRecorder; }
    ODIcecastClient* streamingClient() const { return m_icecastClient; }

    // IAudioNotificationSink, called on the engine thread.
    void availableDevicesChanged() override;
    void handleAudioInput(ODAudioBuffer& buffer, const QString& deviceName) override;

    // The chain's steps.
    void outputAudioDataIfAny();
    void mixPullDevicesIntoOutput(unsigned long frames);
    void handleMixerOutput(short* mainMix, short* monitorMix, unsigned long frames);
    void updatePeaksInput(const ODAudioBuffer& buffer, const QString& deviceName,
        const QList<ChannelSetting>& settings);
    void clearPeaks();
    void synchronisePeakMapToDeviceChannels(const QList<DeviceChannel>& channels);

signals:
    void notifyAudioInitialized(bool audioInitialized);
    void notifyAvailableDevices(AudioDeviceInfoList inputs, AudioDeviceInfoList outputs, bool reloaded = false);
    void setInputChannelResult(bool success, QString deviceNameFailed = QString(),
        QString userFriendlyError = QString(), QString technicalError = QString());
    void setMonitoringResult(bool success, QString deviceName, QString userFriendlyError = QString(),
        QString technicalError = QString());
    void peaksUpdated(DeviceChannelPeakMap inputPeaks, short outputPeakLeft, short outputPeakRight);
    // The broadcast uid has stopped and its recording file is complete (or
    // its recorder did not close it within kRecorderCloseTimeoutMs). A stop
    // may be answered after the next broadcast was handed over: the uid says
    // which one ended ("" when none was on since the last stop).
    void stopped(QString uid);
    void connectionStatusChanged(QString status, int secondsUntilReconnect = 0);
    void broadcastAttempted(bool success, bool reconnecting);
    void enableRecording();
    void disableRecording();
    void recordingStarted(bool success, QString filename);
    // What the recording does now: "on" and "off" follow the switch (and end
    // a pause when the broadcast stops); "paused" while the recording file
    // cannot be written (a full disk), "resumed" when it goes on by itself;
    // "aborted" when too little disk space was left and recording was
    // switched off for it; "failed" while on air with no recording file
    // (it could not be made), also when the switch is turned on then.
    void recordingStateChanged(QString state);
    // A recorder has closed the recording file of that broadcast: it holds
    // all that was recorded and may be listed and uploaded.
    void recordingClosed(QString uid);
    void setSystemDefaultOutputDevice(QString deviceName);
    void resetSystemDefaultOutputDevice();
    void setEncoderOptions(QVariantMap options);

public slots:
    // Input selection and channel settings.
    void setInputChannels(DeviceChannelList deviceChannels, int bufferSizeInMilliseconds);
    void setInputChannelState(DeviceChannel channel);
    void setOutputVolume(float volume);
    void reloadAudioDevices();
    void closeInputDevice(int deviceIndex);

    // Monitoring.
    void setMonitoringDevice(QString deviceName, int leftChannelIndex, int rightChannelIndex);
    void toggleMonitorDevice(QString deviceName, QVariantMap deviceMonitoringChannels);

    // Broadcast control.
    bool setEncoderType(QString encoderType);
    bool broadcast(QString uid, QString title, QString categoryName, QString host, int port, QString mount);
    bool broadcastExtraParams(QString uid, QString title, QString categoryName, QString host, int port,
        QString mount, int bitrate);
    void stop();
    bool setupDiskRecorder(QString uid);
    void setRecording(bool isRecording);
    // The free-space check found too little room: recording off, as if the
    // user had switched it off, and said so. Only while on air.
    void abortRecording();
    void handleEncodedAudio(unsigned char* data, unsigned long size);
    void handleConnectionStatusChanged(QString status, int secondsUntilReconnect);

    // In-memory recorder.
    void setUseMemoryRecorder(bool useMemoryRecorder);
    void setPlaybackMemoryRecorder();

    // Timers.
    // Closes every input whose device failed while open (was unplugged) and
    // reports each as a failed input, so the window shows it at once; the
    // mix goes on without it.
    void closeLostInputs();
    void outputPlaylistOrSilenceIfNeeded();
    void sendPeaks();

    void sendAvailableDevicesNotification(bool reloaded = false);

protected:
    void run() override;

private:
    void setupPlaylistInputDevice();
    void createAudioInterfaceManager();
    void closeAllInputDevices();
    void resetAudioChain();
    void playMonitorMix(const short* monitorMix, unsigned long frames);
    // What the thread made, released on the thread before it ends.
    void releaseThreadObjects();
    // Ends the recorder's thread (which finishes its file) and deletes it.
    void endDiskRecorder();
    void handleRecorderWritingFailed();
    void handleRecorderWritingResumed();
    void handleRecorderClosed();
    void handleRecorderFailed();
    // Answers every stop that waits for the recorder.
    void reportStopped();

    ODZavoriviManager* m_zavoriviManager = nullptr;
    IAudioInterfaceManager* m_audioInterfaceManager = nullptr;
    ODAudioBackendFactory m_backendFactory;
    QList<IAudioInput*> m_inputs;
    QHash<QString, QList<ChannelSetting>> m_channelSettings;
    float m_outputVolume = 1.0f;
    short* m_mainBuffer = nullptr;
    short* m_pullBuffer = nullptr;
    short* m_monitorBuffer = nullptr;
    SampleRateConverter* m_monitorConverter = nullptr;
    short* m_monitorConversionBuffer = nullptr;
    DeviceMixer m_mainMixer;
    DeviceMixer m_monitorMixer;
    IAudioOutput* m_AudioOutput = nullptr;
    QString m_monitoringDeviceName;
    int m_monitoringLeftChannel = 0;
    int m_monitoringRightChannel = 0;
    int m_recordedBitrate = 48;
    DeviceChannelPeakMap m_inputPeaks;
    short m_outputPeakLeft = 0;
    short m_outputPeakRight = 0;
    bool m_peaksChanged = false;
    // On the monotonic clock; only meaningful once device audio has arrived.
    qint64 m_lastHardwareAudioTime = 0;
    bool m_hardwareAudioSeen = false;
    // On the monotonic clock: how far the silence feed has fed; -1 while it
    // is held back (or before its first tick).
    qint64 m_silenceFedUntil = -1;
    bool m_broadcasting = false;
    InMemoryAudioRecorder* m_memoryRecorder = nullptr;
    bool m_useMemoryRecorder = false;
    bool m_recording = true;
    // On air, recording on, and the recorder cannot write its file.
    bool m_recordingPaused = false;
    // On air, and the recorder could not start its file: nothing is recorded.
    bool m_recordingFailed = false;
    // The broadcast handed over last, until its stop ("" when none is).
    QString m_broadcastUid;
    // Stops not answered yet, by the uid each stopped: each waits for the
    // recorder to close its file.
    QStringList m_stopsPending;
    QTimer* m_recorderCloseTimer = nullptr;
    QTimer* m_silenceTimer = nullptr;
    QTimer* m_peaksTimer = nullptr;
    IPullAudioInput* m_playlistInput = nullptr;
    IEncoder* m_encoder = nullptr;
    ODIcecastClient* m_icecastClient = nullptr;
    DiskRecorder* m_diskRecorder = nullptr;
    // Counts the recorders made, so a report queued by an earlier one is known.
    quint64 m_recorderGeneration = 0;
    QSet<IPullAudioInput*> m_pullInputs;
    ODMonotonicClock m_clock;
};
