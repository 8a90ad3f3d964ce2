import QtQuick 2.12
import "Components"

// "OFF AIR" or "LIVE NOW": on each change the shown text slides up and fades
// out while the other slides up from below into place.
Item {
    id: indicator

    readonly property real units: settings.sizeScaling
    property bool live: rootWindow.isBroadcasting
    readonly property string text: live ? "LIVE NOW" : "OFF AIR"
    readonly property int kDuration: 300

    width: Math.max(offAir.implicitWidth, liveNow.implicitWidth)
    height: Math.max(offAir.implicitHeight, liveNow.implicitHeight)
    clip: true

    TextStyledAvenirHeavy {
        id: offAir
        objectName: "offAirText"
        text: "OFF AIR"
        color: "#999999"
        font.pixelSize: 14 * indicator.units
        font.letterSpacing: 1
        anchors.horizontalCenter: parent.horizontalCenter
        y: indicator.live ? -height : 0
        opacity: indicator.live ? 0 : 1
        visible: opacity > 0
        Behavior on y { NumberAnimation { duration: indicator.kDuration; easing.type: indicator.live ? Easing.OutCubic : Easing.InCubic } }
        Behavior on opacity { NumberAnimation { duration: indicator.kDuration; easing.type: indicator.live ? Easing.OutCubic : Easing.InCubic } }
    }

    TextStyledAvenirHeavy {
        id: liveNow
        objectName: "liveNowText"
        text: "LIVE NOW"
        color: "#ed1c24"
        font.pixelSize: 14 * indicator.units
        font.letterSpacing: 1
        anchors.horizontalCenter: parent.horizontalCenter
        y: indicator.live ? 0 : height
        opacity: indicator.live ? 1 : 0
        visible: opacity > 0
        Behavior on y { NumberAnimation { duration: indicator.kDuration; easing.type: indicator.live ? Easing.InCubic : Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: indicator.kDuration; easing.type: indicator.live ? Easing.InCubic : Easing.OutCubic } }
    }
}
