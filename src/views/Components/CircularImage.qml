import QtQuick 2.12

// A square picture made to look round: a ring of the background colour,
// 1.5 times the picture's width with a border of a quarter of it, hides its corners.
Item {
    id: circular
    property alias source: picture.source
    property color backgroundColor: "#ffffff"
    width: picture.width
    height: picture.height

    Image {
        id: picture
        anchors.centerIn: parent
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
