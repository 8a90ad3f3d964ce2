import QtQuick 2.12

// A picture that acts as a button: the pointer turns to a hand over it and it dims while pressed.
ScaledImage {
    id: button
    property alias hovered: mouse.containsMouse
    property alias pressed: mouse.pressed
    signal clicked()

    opacity: !enabled ? 0.4 : (mouse.pressed ? 0.6 : 1.0)

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
