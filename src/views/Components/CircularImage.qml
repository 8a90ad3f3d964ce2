import QtQuick 2.12

// A square picture made to look round: a ring of the background colour,
// 1.5 times the picture's width with a border of a quarter of it, hides its corners.
// Given a size, the picture is drawn at that size (a profile picture of any
// resolution); otherwise at its own.
Item {
    id: circular
    property alias source: picture.source
    property color backgroundColor: "#ffffff"
    implicitWidth: picture.implicitWidth
    implicitHeight: picture.implicitHeight
    clip: true

    Image {
        id: picture
        anchors.centerIn: parent
        width: circular.width
        height: circular.height
        fillMode: Image.PreserveAspectCrop
    }
    Rectangle {
        anchors.centerIn: parent
        width: picture.width * 1.5
        height: width
        radius: width / 2
        color: "transparent"
        border.color: circular.backgroundColor
        border.width: picture.width / 4
    }
}
