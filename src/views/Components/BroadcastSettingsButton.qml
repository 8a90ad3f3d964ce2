import QtQuick 2.12

// An on/off switch: a circle, filled when on, and "ON" or "OFF". A click
// flips the state and reports it; a state set from outside reports nothing.
Item {
    id: settingsButton
    property bool isOn: false
    property color circleColor: "#f03e45"
    readonly property real units: settings.sizeScaling
    signal clicked()

    width: 60 * units
    height: 20 * units

    Rectangle {
        id: circle
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 14 * units
        height: width
        radius: width / 2
        color: settingsButton.isOn ? settingsButton.circleColor : "transparent"
        border.color: settingsButton.circleColor
        border.width: Math.max(1, 2 * units)
    }
    TextStyledAvenirHeavy {
        anchors.left: circle.right
        anchors.leftMargin: 8 * units
        anchors.verticalCenter: parent.verticalCenter
        text: settingsButton.isOn ? "ON" : "OFF"
        color: "#1a1a1a"
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            settingsButton.isOn = !settingsButton.isOn;
            settingsButton.clicked();
        }
    }
}
