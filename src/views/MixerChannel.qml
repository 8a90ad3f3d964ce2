import QtQuick 2.12
import "Components"
import "Models"
import "js/tools.js" as Tools

// One strip of the mixer: its number and name, the clip warning, the level
// meter beside the volume slider, the monitoring button (or the gain while
// the slider is held) and, at its foot, the device button or the playlist
// switch. A device strip reaches its device through `connection`.
Item {
    id: strip
    readonly property real units: settings.sizeScaling

    property int index: 0
    property string name: ""
    property string type: 'CHANNEL'
    property var connection: null
    property date connectedAt: new Date(0)
    property var mixer: null
    property bool monitoringEnabled: true
    property alias sliderValue: slider.value
    readonly property int number: index + 1
    readonly property real volume: Tools.getVolumeFromSliderValue(Math.round(sliderValue))
    readonly property bool isConnected: connection !== null
    readonly property var currentDevice: connection ? connection.device : null
    readonly property alias meter: levelMeter
    readonly property alias deviceMenu: deviceMenu
    readonly property alias slider: slider
    property bool interactive: true

    signal sliderReleased()
    signal monitoringClicked()
    signal reloadRequested()
    signal deviceChosen()

    width: 120 * units
    height: 290 * units

    Component { id: connectionComponent; DeviceConnection {} }
    Component { id: deviceComponent; AudioDevice {} }

    // The device pseudo-object of the playlist strip.
    readonly property var playlistDevice: ({ name: 'Playlist', nameList: 'Playlist', group: 'default',
                                             numberOfChannels: 2, isDefault: false, isLoopback: false,
                                             hostApi: "", sortScore: 0 })

    // The strip keeps a copy of the device: the mixer's lists are made anew
    // at every device report, and a vanished device must still be known by name.
    function connectTo(device, left, right) {
        var old = connection;
        var made = connectionComponent.createObject(strip, { leftChannel: left, rightChannel: right });
        var copy = deviceComponent.createObject(made);
        copy.fromStored(device.toStored ? device.toStored() : device);
        made.device = copy;
        connection = made;
        connectedAt = new Date();
        if (old)
            old.destroy();
    }

    function disconnect() {
        if (!connection)
            return;
        var old = connection;
        connection = null;
        levelMeter.reset();
        old.destroy();
    }

    // The strip's two gain entries (the same channel twice when mono).
    function sendVolume() {
        if (!connection)
            return;
        var entries = connection.channels();
        for (var i = 0; i < entries.length; ++i)
            entries[i].volume = volume;
        WindowQML.setAudioInputDevicesAmplitude(entries);
    }

    function takePeaks(peaks) {
        if (!connection)
            return;
        var name = connection.deviceName();
        var left = levelMeter.amplitudeLeft;
        var right = levelMeter.amplitudeRight;
        var foundLeft = false, foundRight = false;
        for (var i = 0; i < peaks.length; ++i) {
            var peak = peaks[i];
            if (peak.deviceName !== name)
                continue;
            if (peak.channelIndex === connection.leftChannel) {
                left = peak.peak;
                foundLeft = true;
            }
            if (peak.channelIndex === connection.rightChannel) {
                right = peak.peak;
                foundRight = true;
            }
        }
        if (foundLeft)
            levelMeter.amplitudeLeft = left;
        if (foundRight)
            levelMeter.amplitudeRight = right;
    }

    onVolumeChanged: {
        if (isConnected)
            sendVolume();
    }

    Component.onCompleted: {
        if (type === 'PLAYLIST')
            connectTo(playlistDevice, 0, 1);
    }

    Rectangle {
        anchors.fill: parent
        color: "#333333"
        border.color: "#262626"
    }

    // Header.
    Item {
        id: header
        width: parent.width
        height: 35 * units
        ScaledImage {
            id: numberPicture
            anchors.verticalCenter: parent.verticalCenter
            x: 8 * units
            filename: "images/channel_" + strip.number + ".png"
        }
        TextStyled {
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: numberPicture.right
            anchors.leftMargin: 6 * units
            text: strip.name.toUpperCase()
            color: "#ffffff"
        }
        MixerClippingNotification {
            objectName: "clip"
            anchors.fill: parent
            isClipping: levelMeter.isClipping
        }
    }

    // Meter and slider.
    Item {
        id: body
        anchors.top: header.bottom
        anchors.bottom: controls.top
        width: parent.width
        LevelMeter {
            id: levelMeter
            objectName: "meter"
            anchors.fill: parent
            anchors.topMargin: 14 * units
            anchors.bottomMargin: 14 * units
        }
        MixerSlider {
            id: slider
            objectName: "slider"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 26 * units
            enabled: strip.interactive
            onReleased: {
                gainHold.restart();
                strip.sliderReleased();
            }
        }
    }

    // Monitoring button, or the gain while the slider is held.
    Item {
        id: controls
        anchors.bottom: foot.top
        width: parent.width
        height: 30 * units
        readonly property bool showGain: slider.pressed || gainHold.running
        Timer { id: gainHold; interval: 1000 }
        MonitoringButton {
            objectName: "monitoring"
            anchors.centerIn: parent
            strip: strip
            visible: !controls.showGain
            enabled: strip.interactive
            onClicked: strip.monitoringClicked()
        }
        TextStyled {
            objectName: "gain"
            anchors.centerIn: parent
            visible: controls.showGain
            text: Tools.getGainText(strip.volume)
            color: "#ffffff"
        }
    }

    // Foot.
    Item {
        id: foot
        anchors.bottom: parent.bottom
        width: parent.width
        height: 45 * units
        MixerDeviceSelector {
            objectName: "deviceSelector"
            visible: strip.type === 'CHANNEL'
            anchors.fill: parent
            anchors.margins: 8 * units
            strip: strip
            enabled: strip.interactive
            onClicked: deviceMenu.popup(this, 0, height)
        }
        MixerPlaylistSwitch {
            objectName: "playlistSwitch"
            visible: strip.type === 'PLAYLIST'
            anchors.fill: parent
            anchors.margins: 8 * units
            enabled: strip.interactive
        }
    }

    MixerMenu {
        id: deviceMenu
        devices: strip.mixer ? strip.mixer.inputDevices : null
        channel: strip
        onDeviceSelected: {
            strip.connectTo(device, leftChannel, rightChannel);
            strip.deviceChosen();
        }
        onNoDeviceSelected: {
            if (strip.isConnected) {
                strip.disconnect();
                strip.deviceChosen();
            }
        }
        onReloadDevicesSelected: strip.reloadRequested()
    }
}
