import QtQuick 2.12

ButtonImage {
    id: button
    property alias tooltipText: tip.text

    ToolTipArea {
        id: tip
        anchors.fill: parent
        // The press goes on to the button under it; the tool tip hides itself.
    }
}
