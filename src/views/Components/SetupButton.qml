import QtQuick 2.12

Rectangle {
    id: button
    property alias text: label.text
    property bool invertButton: false
    readonly property real units: settings.sizeScaling
    signal clicked()

    height: 40 * units
    width: Math.max(label.implicitWidth + 40 * units, 100 * units)
    radius: 8 * units
    color: invertButton ? "#f2f2f2" : (mouse.containsMouse ? "#ed1c24" : "#f03e45")
    border.width: invertButton ? 1 : 0
    border.color: "#f03e45"

    TextStyledAvenirHeavy {
        id: label
        anchors.centerIn: parent
        color: button.invertButton ? "#f03e45" : "#ffffff"
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
