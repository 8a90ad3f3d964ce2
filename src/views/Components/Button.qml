import QtQuick 2.12

Rectangle {
    id: button
    property alias text: label.text
    readonly property real units: settings.sizeScaling
    signal clicked()

    width: 100 * units
    height: 40 * units
    color: "#808080"

    TextStyled {
        id: label
        anchors.centerIn: parent
        color: "#ffffff"
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
