import QtQuick 2.15
import QtQuick.Controls 2.15
import "Components"
import "js/analytics.js" as Analytics
import "js/tools.js" as Tools

// The stream quality menu: the user's choice among three, applied at once
// (live too) by the root window's encoder settings. An account whose encoder
// the service fixes gets a plain panel without choice.
Item {
    id: qualityButton
    objectName: "buttonAudioQuality"

    readonly property real units: settings.sizeScaling
    property alias menu: menu
    readonly property bool staticMode: rootWindow.encoderSettings ? rootWindow.encoderSettings.staticMode : false

    width: 45 * units
    height: 45 * units
    // Idle while a hint bubble holds the main view.
    enabled: !(rootWindow.mainView && rootWindow.mainView.state === 'disabled')

    function iconFor(quality) {
        if (quality === 'hq')
            return 'images/audio_quality_high.png';
        if (quality === 'lq')
            return 'images/audio_quality_low.png';
        return 'images/audio_quality_standard.png';
    }

    function chooseQuality(quality) {
        if (quality === settings.audioQuality)
            return;
        settings.audioQuality = quality;
        rootWindow.setUserSetting("audio_quality", quality);
        rootWindow.updateEncoderOptions();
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
            onClicked: menu.popup(panel, panel.width - menu.width, -menu.height)
        }

        ToolTipArea {
            text: 'Change audio quality'
            enabled: qualityButton.enabled
        }
    }

    // Checked for the current quality, and then not choosable. A click flips
    // the check by itself before the item triggers: the check is bound back to
    // the setting afterwards, and whether the item can be chosen follows the
    // setting, not the check (a click that checked the item would otherwise
    // disable it before it triggered, and the choice would be lost).
    // An inline component sees none of this file's ids: it reports the choice.
    component QualityMenuItem: MenuItem {
        property string quality: ''
        signal chosen(string quality)
        checkable: true
        checked: settings.audioQuality === quality
        enabled: settings.audioQuality !== quality
        onTriggered: {
            chosen(quality);
            checked = Qt.binding(function () { return settings.audioQuality === quality; });
        }
    }

    // Above the button, kept inside the window: the button sits at the
    // window's right edge.
    Menu {
        id: menu
        objectName: "audioQualityMenu"
        margins: 0
        width: 300 * qualityButton.units

        QualityMenuItem { text: 'High Quality (High bandwidth)'; quality: 'hq'; onChosen: qualityButton.chooseQuality(quality) }
        QualityMenuItem { text: 'Standard Quality (Medium bandwidth)'; quality: 'sq'; onChosen: qualityButton.chooseQuality(quality) }
        QualityMenuItem { text: 'Low Quality (Low bandwidth / Spoken word)'; quality: 'lq'; onChosen: qualityButton.chooseQuality(quality) }
        MenuSeparator {}
        MenuItem {
            text: "More info..."
            onTriggered: WindowQML.openURLInBrowser(Analytics.getUrlWithGoogleCampaign(settings.loginHost + "/help/quality/",
                                              "audio_quality_menu", "support_link", settings.appVersion))
        }
    }
}
