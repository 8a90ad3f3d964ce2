import QtQuick 2.12
import "Components"

// A strip's monitoring switch: red while its audio goes to the monitoring
// output, grey otherwise. Without an output it explains where to choose one.
Rectangle {
    id: button
    readonly property real units: settings.sizeScaling
    property var strip: null
    readonly property bool isOn: strip !== null && strip.monitoringEnabled && strip.mixer !== null
                                 && strip.mixer.isMonitoring
    signal clicked()

    width: 22 * units
    height: 22 * units
    radius: width / 2
    color: isOn ? "#f2555b" : "#787878"

    Rectangle {
        anchors.centerIn: parent
        width: parent.width * 0.45
        height: width
        radius: width / 2
        color: "#ffffff"
        opacity: 0.85
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    ToolTipArea {
        text: "Turn monitoring " + (strip && strip.monitoringEnabled ? "off" : "on")
    }
}
