import QtQuick 2.12
import QtQuick.Controls 2.12

TextField {
    id: field
    property color backgroundColorFocus: "#ffffff"
    readonly property real units: settings.sizeScaling
    signal keyPressed(var event)

    function reset() {
        field.text = "";
    }

    font.family: avenir.name
    font.pointSize: (Qt.platform.os === "osx" ? 13 : 10) * units
    placeholderTextColor: "#b3b3b3"
    selectByMouse: true
    background: Rectangle {
        color: field.activeFocus ? field.backgroundColorFocus : "transparent"
    }
    Keys.onPressed: {
        field.keyPressed(event);
        event.accepted = false;
    }
}
