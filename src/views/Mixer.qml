import QtQuick 2.12
import "Components"
import "Models"
import "js/tools.js" as Tools
import "js/mixer.js" as MixerRules

// The mixer of the main view: the strips of the template (two device inputs
// and the playlist), the output meter and the place of the audio-quality
// button. It keeps the engine's device lists, opens the strips' channels,
// routes chosen strips to the monitoring output and stores the whole
// arrangement per user under "ONDELO_CHANNEL_DATA/" + user id.
Item {
    id: mixer
    readonly property real units: settings.sizeScaling

    property var channels: []
    property AudioDeviceCollection inputDevices: AudioDeviceCollection {}
    property AudioDeviceCollection outputDevices: AudioDeviceCollection { ignoreLoopbackDevice: true }
    // {device, deviceName, leftChannel, rightChannel} or null.
    property var outputConnection: null
    readonly property bool isMonitoring: outputConnection !== null
    property int latencyInMilliseconds: Constants.defaultLatencyInMilliseconds
    property bool isReady: false
    // False while a hint bubble of the main view is open.
    property bool interactive: true
    readonly property alias audioQualityPlace: qualityPlace
    readonly property alias outputMeter: outputLevelMeter

    property bool writing: true
    property bool loading: false
    property bool loaded: false
    readonly property string userId: rootWindow.currentUser ? String(rootWindow.currentUser.userId) : ""

    signal configurationChanged()
    signal configurationLoaded()
    signal inputDevicesOpened()

    width: strips.width + outputColumn.width
    height: 290 * units

    // ---- Strips ----

    function createStrips() {
        var component = Qt.createComponent("MixerChannel.qml");
        var list = [];
        for (var i = 0; i < Constants.mixerTemplate.length; ++i) {
            var template = Constants.mixerTemplate[i];
            var strip = component.status === Component.Ready
                ? component.createObject(strips, { index: i, name: template.name, type: template.type, mixer: mixer,
                                                   sliderValue: Constants.defaultMixerSliderValue })
                : null;
            if (strip === null) {
                Tools.logError("Error creating MixerChannel: " + component.errorString());
                continue;
            }
            strip.interactive = Qt.binding(function () { return mixer.interactive; });
            strip.connectionChanged.connect(mixer.configurationChanged);
            strip.sliderReleased.connect(mixer.configurationChanged);
            strip.monitoringEnabledChanged.connect(mixer.configurationChanged);
            strip.monitoringEnabledChanged.connect(monitoringFlagChanged.bind(null, strip));
            strip.monitoringClicked.connect(monitoringClicked.bind(null, strip));
            strip.reloadRequested.connect(reloadDevices);
            strip.deviceChosen.connect(openInputDevices);
            list.push(strip);
        }
        channels = list;
    }

    function connectedStrips() {
        return channels.filter(function (strip) { return strip.isConnected; });
    }

    // {deviceName, left, right, enabled} of every connected strip.
    function routing() {
        return connectedStrips().map(function (strip) {
            return { deviceName: strip.connection.deviceName(), left: strip.connection.leftChannel,
                     right: strip.connection.rightChannel, enabled: strip.monitoringEnabled };
        });
    }

    // ---- Inputs ----

    function openInputDevices() {
        var entries = [];
        for (var i = 0; i < channels.length; ++i) {
            var strip = channels[i];
            if (strip.type === 'CHANNEL' && strip.isConnected)
                entries = entries.concat(strip.connection.channels());
        }
        Tools.logInfo("Calling selectAudioInputDevices with args " + JSON.stringify(entries) + " and latency(ms) "
                      + latencyInMilliseconds);
        WindowQML.selectAudioInputDevices(entries, latencyInMilliseconds);
        inputDevicesOpened();
    }

    function openOutputDevice() {
        if (isMonitoring)
            WindowQML.selectAudioOutputDevice(outputConnection.deviceName, outputConnection.leftChannel,
                                              outputConnection.rightChannel);
    }

    function reloadDevices() {
        Tools.logInfo("[MIXER] will now reloadAudioDevices()");
        WindowQML.reloadAudioDevices();
    }

    // Two strips on the same channels: the one connected first lets go.
    function dropDuplicateConnections() {
        var dropped = false;
        var list = channels.filter(function (strip) { return strip.type === 'CHANNEL' && strip.isConnected; });
        for (var i = 0; i < list.length; ++i) {
            for (var j = i + 1; j < list.length; ++j) {
                var a = list[i], b = list[j];
                if (!a.isConnected || !b.isConnected || !a.connection.equals(b.connection))
                    continue;
                (a.connectedAt.getTime() <= b.connectedAt.getTime() ? a : b).disconnect();
                dropped = true;
            }
        }
        if (dropped)
            openInputDevices();
    }

    function deviceHostApi(deviceName) {
        var device = inputDevices.get(deviceName);
        if (device)
            return device.hostApi;
        for (var i = 0; i < channels.length; ++i) {
            if (channels[i].isConnected && channels[i].connection.deviceName() === deviceName)
                return channels[i].currentDevice.hostApi;
        }
        return "";
    }

    function handleInputFailure(deviceName, userFriendlyError, technicalError) {
        var asio = MixerRules.isAsio(deviceHostApi(deviceName));
        for (var i = 0; i < channels.length; ++i) {
            var strip = channels[i];
            if (strip.type === 'CHANNEL' && strip.isConnected && strip.connection.deviceName() === deviceName)
                strip.disconnect();
        }
        if (asio) {
            rootWindow.createModal({
                textMain: userFriendlyError,
                textDetails: "Ondelo wasn't able to open this ASIO device. This may be because other applications are using it.",
                buttonsInfo: [{ text: "More info" }, { text: "Close" }]
            }, {
                clicked: function (pressedButton) {
                    if (pressedButton === 0)
                        WindowQML.openURLInBrowser(settings.loginHost + "/help/asio");
                }
            });
        } else {
            rootWindow.createModal({ textMain: userFriendlyError, textDetails: technicalError,
                                     buttonsInfo: [{ text: "Ok" }] }, {});
        }
    }

    // ---- Monitoring ----

    function handleOutputDeviceSelected(device, left, right) {
        if (!device) {
            WindowQML.selectAudioOutputDevice('', 0, 0);
            outputConnection = null;
            return;
        }
        WindowQML.selectAudioOutputDevice(device.name, left, right);
        outputConnection = { device: device, deviceName: device.name, leftChannel: left, rightChannel: right };
    }

    function updateMonitoring() {
        var devices = inputDevices.devices.map(function (d) {
            return { name: d.name, numberOfChannels: d.numberOfChannels };
        });
        var map = MixerRules.monitoringMap(devices, routing());
        Tools.logInfo("Update monitoring with args " + JSON.stringify(map));
        WindowQML.setMonitoringDevices(map);
    }

    // Every connected strip on that device, each with its own flag: the
    // engine turns off whatever channel the request leaves out.
    function monitoringFlagChanged(strip) {
        if (!strip.isConnected)
            return;
        var deviceName = strip.connection.deviceName();
        WindowQML.toggleMonitorDevice(deviceName, MixerRules.deviceMonitoringChannels(routing(), deviceName));
    }

    function monitoringClicked(strip) {
        if (isMonitoring) {
            strip.monitoringEnabled = !strip.monitoringEnabled;
            updateMonitoring();
            return;
        }
        rootWindow.createModal({
            textMain: "Turn monitoring on",
            textDetails: "Select an output device from the 'Monitoring' menu above. This determines where your monitoring audio will go.",
            buttonsInfo: [{ text: "Got it" }]
        }, {});
    }

    // ---- Stored configuration ----

    function configurationKey() {
        return MixerRules.configurationKey(userId);
    }

    function stripValues() {
        return channels.map(function (strip) {
            var c = strip.connection;
            return {
                type: strip.type,
                sliderValue: Math.round(strip.sliderValue),
                monitoringEnabled: strip.monitoringEnabled,
                connection: c ? { device: c.device.toStored ? c.device.toStored() : c.device,
                                  leftChannel: c.leftChannel, rightChannel: c.rightChannel, mono: c.mono } : null
            };
        });
    }

    function writeConfiguration() {
        if (!writing || loading || userId === "")
            return;
        var configuration = MixerRules.buildConfiguration(stripValues(), latencyInMilliseconds);
        WindowQML.settingsSet(configurationKey(), JSON.stringify(configuration));
    }

    // The input device map of that name in the window object's lists, or null:
    // the collections may still be empty while the stored set-up loads.
    function findWindowInputDevice(name) {
        for (var i = 0; ; ++i) {
            var entry = WindowQML.getAudioInputDevice(i);
            if (!entry || entry.name === undefined)
                return null;
            if (entry.name === name)
                return entry;
        }
    }

    function importLegacyConfiguration() {
        var result = MixerRules.importLegacy(function (key) { return WindowQML.settingsGet(key, undefined); },
                                             userId, findWindowInputDevice);
        for (var i = 0; i < result.messages.length; ++i)
            Tools.logInfo(result.messages[i]);
        WindowQML.settingsSet(configurationKey(), JSON.stringify({ channelConfigs: result.channelConfigs }));
    }

    function applyConfiguration(configuration) {
        if (typeof configuration.latencyInMilliseconds === "number")
            latencyInMilliseconds = configuration.latencyInMilliseconds;
        for (var i = 0; i < channels.length; ++i) {
            var strip = channels[i];
            var values = MixerRules.applicableValues(configuration.channelConfigs[i]);
            if (values.sliderValue !== undefined)
                strip.sliderValue = values.sliderValue;
            if (values.monitoringEnabled !== undefined)
                strip.monitoringEnabled = values.monitoringEnabled;
            if (values.connection === null) {
                strip.disconnect();
            } else if (values.connection !== undefined) {
                strip.connectTo(values.connection.device, values.connection.leftChannel, values.connection.rightChannel);
            }
        }
    }

    function init() {
        loading = true;
        try {
            if (String(WindowQML.settingsGet(configurationKey(), "")) === "")
                importLegacyConfiguration();
        } catch (error) {
            Tools.logError("[MixerConfiguration] Unexpected error occurred while importing legacy mixer configuration: "
                           + error);
        }
        try {
            var types = channels.map(function (strip) { return strip.type; });
            var read = MixerRules.readConfiguration(WindowQML.settingsGet(configurationKey(), ""), types);
            if (read.ok)
                applyConfiguration(read.configuration);
            else
                Tools.logInfo(read.message);
        } catch (error) {
            Tools.logError("[MixerConfiguration] Unexpected error occurred while loading mixer configuration: " + error);
        }
        loading = false;
        loaded = true;
        configurationLoaded();
    }

    onConfigurationChanged: writeConfiguration()
    onConfigurationLoaded: openInputDevices()
    onInputDevicesOpened: updateMonitoring()
    onLatencyInMillisecondsChanged: {
        if (!loaded || loading)
            return;
        openInputDevices();
        writeConfiguration();
    }

    Component.onCompleted: {
        createStrips();
        init();
        var entry = WindowQML.getAudioInputDevice(0);
        var output = WindowQML.getAudioOutputDevice(0);
        if ((entry && entry.name !== undefined) || (output && output.name !== undefined))
            reloadDevices();
    }

    // Signing out: nothing of the clearing may reach the user's stored set-up.
    Component.onDestruction: {
        writing = false;
        Tools.logInfo("Clearing existing mixer connections...");
        handleOutputDeviceSelected(null, 0, 0);
        for (var i = 0; i < channels.length; ++i) {
            if (channels[i].type === 'CHANNEL')
                channels[i].disconnect();
            channels[i].monitoringEnabled = true;
        }
        openInputDevices();
    }

    Connections {
        target: WindowQML
        function onAudioDevicesAvailable(nbDevicesInput, nbDevicesOutput, reloaded) {
            inputDevices.clear();
            outputDevices.clear();
            for (var i = 0; i < nbDevicesInput; ++i)
                inputDevices.add(WindowQML.getAudioInputDevice(i));
            for (var o = 0; o < nbDevicesOutput; ++o)
                outputDevices.add(WindowQML.getAudioOutputDevice(o));
            if (reloaded) {
                openInputDevices();
                openOutputDevice();
            } else {
                isReady = true;
            }
        }
        function onSendPeaks(inputPeaksList, outputPeakLeft, outputPeakRight) {
            for (var i = 0; i < channels.length; ++i)
                channels[i].takePeaks(inputPeaksList);
            outputLevelMeter.amplitudeLeft = outputPeakLeft;
            outputLevelMeter.amplitudeRight = outputPeakRight;
        }
        function onInputDeviceChangeSuccessful() {
            for (var i = 0; i < channels.length; ++i) {
                if (channels[i].isConnected)
                    channels[i].sendVolume();
            }
            dropDuplicateConnections();
        }
        function onInputDeviceChangeFailed(deviceName, userFriendlyError, technicalError) {
            handleInputFailure(deviceName, userFriendlyError, technicalError);
        }
        function onOutputDeviceChangeFailed(deviceName, userFriendlyError, technicalError) {
            outputConnection = null;
            rootWindow.createModal({ textMain: userFriendlyError, textDetails: technicalError,
                                     buttonsInfo: [{ text: "Ok" }] }, {});
        }
    }

    Row {
        id: strips
        height: parent.height
    }

    // The output column.
    Rectangle {
        id: outputColumn
        anchors.left: strips.right
        width: 45 * units
        height: parent.height
        color: "#2b2b2b"
        TextStyled {
            id: outTitle
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10 * units
            text: "OUT"
            color: "#ffffff"
        }
        LevelMeter {
            id: outputLevelMeter
            objectName: "outputMeter"
            anchors.top: outTitle.bottom
            anchors.bottom: qualityPlace.top
            anchors.topMargin: 20 * units
            anchors.bottomMargin: 14 * units
            width: parent.width
            rowSpacing: 5 * units
        }
        Item {
            id: qualityPlace
            anchors.bottom: parent.bottom
            width: parent.width
            height: 45 * units
            ButtonAudioQuality { anchors.fill: parent }
        }
    }
}
