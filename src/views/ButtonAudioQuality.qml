import QtQuick 2.15
import QtQuick.Controls 2.15
import "Components"
import "js/analytics.js" as Analytics
import "js/tools.js" as Tools

// The stream quality: the user's choice among three, turned with the encoder
// settings the web API sent into what the engine encodes with. An account
// whose encoder the service fixes gets a plain panel without choice.
Item {
    id: qualityButton
    objectName: "buttonAudioQuality"

    readonly property real units: settings.sizeScaling
    readonly property bool staticMode: isSet(settings.staticEncoderType) && isSet(settings.staticEncoderOptions)
    readonly property var qualities: ['hq', 'sq', 'lq']

    width: 45 * units
    height: 45 * units

    function isSet(value) {
        return value !== undefined && value !== null && value !== "";
    }

    function iconFor(quality) {
        if (quality === 'hq')
            return 'images/audio_quality_high.png';
        if (quality === 'lq')
            return 'images/audio_quality_low.png';
        return 'images/audio_quality_standard.png';
    }

    function readStoredEncoder() {
        var options = rootWindow.userSetting("encoder_options", null);
        settings.encoderOptions = isSet(options) ? options : null;
        var type = rootWindow.userSetting("encoder_type", 'aacfdk');
        settings.encoderType = isSet(type) ? String(type) : 'aacfdk';
    }

    // The type always reaches the engine before its options.
    function apply() {
        var bitRate = 0;
        if (staticMode) {
            WindowQML.setEncoderType(String(settings.staticEncoderType));
            WindowQML.setEncoderOptions(settings.staticEncoderOptions);
            bitRate = Number(settings.staticEncoderOptions.bits_per_second) || 0;
        } else if (isSet(settings.encoderOptions)) {
            var quality = settings.audioQuality;
            var options = settings.encoderOptions[quality];
            WindowQML.setEncoderType(settings.encoderType);
            rootWindow.setUserSetting("encoder_type", settings.encoderType);
            WindowQML.setEncoderOptions(options ? options : {});
            bitRate = options ? Number(options.bits_per_second) || 0 : 0;
            rootWindow.setUserSetting("encoder_options", settings.encoderOptions);
            rootWindow.sendAnalytics("audio", "encoder_changed", quality);
        }
        rootWindow.updateEncoderBps(bitRate);
    }

    function chooseQuality(quality) {
        if (quality === settings.audioQuality)
            return;
        settings.audioQuality = quality;
        rootWindow.setUserSetting("audio_quality", quality);
        rootWindow.updateEncoderOptions();
    }

    Connections {
        target: rootWindow
        function onInitialized() {
            qualityButton.readStoredEncoder();
        }
        function onUpdateEncoderOptions() {
            qualityButton.apply();
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: qualityButton.staticMode
        color: "#ffffff"
    }

    Rectangle {
        id: panel
        objectName: "audioQualityPanel"
        anchors.fill: parent
        visible: !qualityButton.staticMode
        color: mouseArea.containsMouse ? "#ed1c24" : "#f03e45"

        ScaledImage {
            objectName: "audioQualityIcon"
            filename: qualityButton.iconFor(settings.audioQuality)
            anchors.centerIn: parent
        }

        MouseArea {
            id: mouseArea
            objectName: "audioQualityMouseArea"
            anchors.fill: parent
            hoverEnabled: true
            enabled: qualityButton.enabled
            cursorShape: Qt.PointingHandCursor
            onClicked: menu.popup(panel, 0, panel.height)
        }

        ToolTipArea {
            text: 'Change audio quality'
            enabled: qualityButton.enabled
        }
    }

    // Checked for the current quality, and then not choosable. A click would
    // flip the check by itself: it is bound back to the setting.
    component QualityMenuItem: MenuItem {
        property string quality: ''
        checkable: true
        checked: settings.audioQuality === quality
        enabled: !checked
        onTriggered: {
            qualityButton.chooseQuality(quality);
            checked = Qt.binding(function () { return settings.audioQuality === quality; });
        }
    }

    Menu {
        id: menu
        objectName: "audioQualityMenu"

        QualityMenuItem { text: 'High Quality (High bandwidth)'; quality: 'hq' }
        QualityMenuItem { text: 'Standard Quality (Medium bandwidth)'; quality: 'sq' }
        QualityMenuItem { text: 'Low Quality (Low bandwidth / Spoken word)'; quality: 'lq' }
        MenuSeparator {}
        MenuItem {
            text: "More info..."
            onTriggered: Qt.openUrlExternally(Analytics.getUrlWithGoogleCampaign(settings.loginHost + "/help/quality/",
                                              "audio_quality_menu", "support_link", settings.appVersion))
        }
    }
}
