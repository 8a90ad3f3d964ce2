import QtQuick 2.12

// Lays a tool tip over any element. Presses go through to the element
// underneath; after a press the tip stays away until the pointer leaves.
MouseArea {
    id: area
    property string text: ""
    property int delay: 1200
    property color backgroundColor: "#fffecc"
    property color textColor: "#1a1a1a"
    property real tipOpacity: 1.0
    property bool suppressed: false

    anchors.fill: parent
    hoverEnabled: true
    acceptedButtons: Qt.AllButtons

    onEntered: {
        if (!suppressed)
            tooltipWindow.requestShow(area, area.text, area.delay, area.backgroundColor, area.textColor, area.tipOpacity);
    }
    onExited: {
        suppressed = false;
        tooltipWindow.requestHide(area);
    }
    onPressed: {
        suppressed = true;
        tooltipWindow.dismiss(area);
        mouse.accepted = false;
    }
    onEnabledChanged: if (!enabled) tooltipWindow.dismiss(area)
    onVisibleChanged: if (!visible) tooltipWindow.dismiss(area)
    Component.onDestruction: tooltipWindow.dismiss(area)
}
