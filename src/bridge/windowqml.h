#pragma once

#include "audio/odaudiotypes.h"
#include "app/ondelosettings.h"

#include <QList>
#include <QPoint>
#include <QQuickView>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class ODDesktopServices;
class OndeloNetworkAccessManagerFactory;
class WebKit1JSObject;
class WebKit1View;

// The main window of the application and the only door between the QML
// scene and the engine objects. QML calls its invokables and emits its
// signals as functions (WindowQML.startBroadcast(...)); the connections made
// in the constructor carry them to the broadcaster (queued, it has a thread
// of its own), the recordings manager, the upload manager and the
// application object, and bring their results back as signals of this
// object. Lives on the GUI thread, made once by the application object.
class WindowQML : public QQuickView
{
    Q_OBJECT

public:
    // Publishes itself and the engine objects to the scene, makes every
    // connection, then loads the root document synchronously: the root's
    // completion handlers run before the constructor returns and may already
    // call everything here. The window is not shown.
    WindowQML();
    ~WindowQML() override;

    // The document the constructor loads, "qrc:/MainWindow.qml" unless a
    // driver that runs a scene of its own set another before the window is made.
    static QUrl rootDocument();
    static void setRootDocument(const QUrl& url);

    // Persistent settings (QSettings, INI on Linux). From the next run on,
    // numbers and booleans read back as strings; maps as maps.
    Q_INVOKABLE QVariant settingsGet(QString key, QVariant defaultValue = QVariant());
    Q_INVOKABLE void settingsSet(QString key, QVariant value);
    // Removes the key and every key below it; a key that names the whole
    // store is refused.
    Q_INVOKABLE void settingsRemove(QString key);

    // The signed-in user's broadcast still marked live, one entry per column
    // of its record; undefined in QML when there is none.
    Q_INVOKABLE QVariant findCurrentLiveBroadcast();
    Q_INVOKABLE bool broadcastHasRecording(QString broadcastId);
    // Whether a recorder still holds the recording of that broadcast open
    // (not all of the recording is in it yet).
    Q_INVOKABLE bool isRecordingOpen(QString uid);
    // Whether an id from the service's replies is one it hands out (letters,
    // digits, '-', '_', '.', short, no ".."): nothing else may name a
    // broadcast, its files or its records.
    Q_INVOKABLE bool isServiceId(QString id);
    Q_INVOKABLE void updateBugSplatUserInfo(QString email);
    Q_INVOKABLE void setAutoSendCrashReports(bool shouldAutoSend);

    // The desktop: file manager, clipboard, badge, sound-check file, loop-back
    // driver, and web-view windows bound to the shared script bridge (the QML
    // engine owns each window it gets).
    Q_INVOKABLE void revealFile(QString pathIn);
    Q_INVOKABLE void revealLogs();
    Q_INVOKABLE void copyToClipboard(QString string);
    Q_INVOKABLE void setBadgeLabel(QString string);
    Q_INVOKABLE QString resolveMacFileReferenceURL(QString fileReferenceURL);
    Q_INVOKABLE QString copyAudioResourceToTemp();
    Q_INVOKABLE void installLoopbackDevice();
    Q_INVOKABLE WebKit1View* createWebKit1View();

    // Fixes the window at width x height; a new width re-centres it on the
    // primary screen, 80 pixels below its top.
    Q_INVOKABLE void updateSizes(int width, int height);
    Q_INVOKABLE void setWindowTitle(QString title);
    Q_INVOKABLE float getScalingFactor(bool highest = false);
    Q_INVOKABLE float getImageScalingFactor();
    Q_INVOKABLE int getLogicalDPI();
    Q_INVOKABLE int getNumberOfScreens();
    Q_INVOKABLE QPoint mousePosition();

    // Audio devices and the mixer. Device maps of the lists last reported
    // (an empty map out of range); channel entries {deviceName, channelIndex,
    // volume} where a missing key reads as "", 0 and 0.0.
    Q_INVOKABLE QVariant getAudioInputDevice(int index);
    Q_INVOKABLE QVariant getAudioOutputDevice(int index);
    // Opens exactly the listed channels (none for an empty list), at the
    // entries' gains, with that latency.
    Q_INVOKABLE void selectAudioInputDevices(QVariantList data, int bufferSizeInMilliseconds);
    // Sets the gain of each listed channel of an open device.
    Q_INVOKABLE void setAudioInputDevicesAmplitude(QVariantList data);
    // The monitoring output; an empty name switches monitoring off.
    Q_INVOKABLE void selectAudioOutputDevice(QString outputDeviceName, int outputChannel1, int outputChannel2);

    WebKit1JSObject* sharedJSObject() const { return m_sharedJSObject; }
    const AudioDeviceInfoList& inputDevices() const { return m_inputDevices; }
    const AudioDeviceInfoList& outputDevices() const { return m_outputDevices; }

    // A Close never closes the window: it becomes quitSignalRequest() and
    // the user interface decides.
    bool event(QEvent* event) override;

signals:
    // Application and window.
    void checkForUpdates();
    void networkReachabilityChanged(bool isConnected);
    void showPreferences();
    void appMustBecomeVisible();
    void showNotification(QString title, QString message, QString notificationType);
    void showNotificationWithImage(QString title, QString message, QString notificationType, QString imageURL);
    void quitSignalRequest();
    // The device lists were replaced: counts of inputs and outputs; reloaded
    // is false for the engine's first report, true after a device change.
    void audioDevicesAvailable(int nbDevicesInput, int nbDevicesOutput, bool reloaded);
    // The audio system could not start; only 0 is sent.
    void updateAudioDrivers(int warningType);
    // Answers to the mixer's requests, with the engine's error pair on failure.
    void inputDeviceChangeSuccessful();
    void inputDeviceChangeFailed(QString deviceName, QString userFriendlyError, QString technicalError);
    void outputDeviceChangeSuccessful(QString deviceName);
    void outputDeviceChangeFailed(QString deviceName, QString userFriendlyError, QString technicalError);
    // Raw signed peaks, full scale 32767: entries {deviceName, channelIndex,
    // peak} in no particular order, then the mix's left and right.
    void sendPeaks(QVariantList inputPeaksList, int outputPeakLeft, int outputPeakRight);
    void quitSignalReceived();
    void quitSignalConfirmed();
    void beginProtectedSession();
    void endProtectedSession();
    void showMainWindow();
    void setCurrentUserID(QString id);

    // Audio set-up, towards the broadcaster.
    void setInputChannels(DeviceChannelList deviceChannels, int bufferSizeInMilliseconds);
    void setMonitoringDevice(QString deviceName, int leftChannelIndex, int rightChannelIndex);
    void reloadAudioDevices();
    void setInputChannelState(DeviceChannel channel);
    void toggleMonitorDevice(QString deviceName, QVariantMap deviceMonitoringChannels);
    void setUseMemoryRecorder(bool useMemoryRecorder);
    void setPlaybackMemoryRecorder();

    // Broadcast control and its answers.
    void setEncoderType(QString encoderType);
    void setEncoderOptions(QVariantMap options);
    void startBroadcast(QString uid, QString title, QString categoryName, QString host, int port, QString mount);
    void startBroadcastExtraParams(QString uid, QString title, QString categoryName, QString host, int port,
                                   QString mount, int bitrate, int quality);
    void stopBroadcast();
    void setRecording(bool isRecording);
    // The engine stopped the broadcast uid (see OndeloBroadcaster::stopped).
    void broadcastStopped(QString uid);
    void broadcastAttempted(bool success, bool reconnecting);
    void recordingStarted(bool success, QString filename);
    // "on", "off", "paused" (the file cannot be written), "resumed" (it can
    // again), "aborted" (too little disk space: switched off) or "failed"
    // (on air with no recording file).
    void recordingStateChanged(QString state);
    // The recording file of that broadcast is closed and complete.
    void recordingClosed(QString uid);
    void connectionStatusChanged(QString status, int secondsTilReconnect);
    void hasRecoverableBroadcast(QVariantMap broadcastInfo);

    // Recordings library.
    void markAllBroadcastsAsFinished();
    void markBroadcastAsUploaded(QString uid);
    void deleteBroadcast(QString uid);
    void updateBroadcastTitle(QString uid, QString title);
    void loadRecordings(QList<QString> existingRecordings, QString insertTop);
    void recordingDataLoaded(QVariantMap broadcast, bool insertTop);
    // The database was damaged and moved to keptPath at this start; a new one
    // lists the recordings made from now on, and the files stay in folder.
    void recordingsDatabaseSetAside(QString keptPath, QString recordingsFolder);

    // Uploads of recordings.
    void uploadRecordingToZavorivi(QString uid, QString url, QVariantMap fields, QVariantMap headers, int maxDuration);
    void cancelUploadingToZavorivi(QString broadcastId);
    void uploadProgress(QString broadcastId, qlonglong bytesSent, qlonglong bytesTotal);
    void uploadError(QString broadcastId, QString error, QString technicalError);
    void uploadFinished(QString broadcastId, QString md5, int numberOfSeconds, int numberOfBytes);
    void uploadCancelled(QString broadcastId);

public slots:
    // Offers the signed-in user's live broadcast again (hasRecoverableBroadcast)
    // after every user change, also to the same id.
    void handleUserIdChanged();
    // Opens a web or mail link with the user's programs; other schemes are refused.
    void openURLInBrowser(QString url);
    void quit();

    // Answers of the broadcaster's device layer.
    void notifyAvailableDevices(AudioDeviceInfoList inputs, AudioDeviceInfoList outputs, bool reloaded);
    void processAudioInitializationState(bool audioInitialized);
    void setInputChannelResult(bool success, QString deviceNameFailed, QString userFriendlyError,
                               QString technicalError);
    void setMonitoringResult(bool success, QString deviceName, QString userFriendlyError, QString technicalError);
    void peaksReceived(DeviceChannelPeakMap inputPeaksMap, short outputPeakLeft, short outputPeakRight);
    // Device name -> {"0": bool, "1": bool, ...}: one toggleMonitorDevice per
    // device, in ascending name order.
    void setMonitoringDevices(QVariantMap devices);

private:
    void logScreens();
    void makeConnections();
    // Reads each channel entry in order, logs it and hands it on at once.
    void readChannelEntries(const QVariantList& data, const std::function<void(const DeviceChannel&)>& take);

    AudioDeviceInfoList m_inputDevices;
    AudioDeviceInfoList m_outputDevices;
    QSettings m_settings;
    OndeloSettings m_ondeloSettings;
    WebKit1JSObject* m_sharedJSObject = nullptr;
    ODDesktopServices* m_desktopServices = nullptr;
    // The engine does not own its factory; held here for the engine's life.
    std::unique_ptr<OndeloNetworkAccessManagerFactory> m_networkAccessManagerFactory;
};
