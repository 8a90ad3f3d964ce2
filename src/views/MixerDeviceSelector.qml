import QtQuick 2.12
import "Components"

// The foot of a device strip: what it is connected to; a click opens its
// device menu.
Rectangle {
    id: selector
    readonly property real units: settings.sizeScaling
    property var strip: null
    readonly property var connection: strip ? strip.connection : null
    readonly property string label: {
        if (!connection)
            return 'Select Source';
        var name = connection.mixerChannelName();
        return name.toLowerCase().indexOf("built-in") !== -1 ? "Built-in Mic" : name;
    }
    signal clicked()

    color: area.containsMouse ? "#5a5a5a" : "#4d4d4d"
    radius: 3 * units

    TextStyled {
        anchors.fill: parent
        anchors.margins: 4 * units
        text: selector.label
        color: "#ffffff"
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: selector.clicked()
    }
    ToolTipArea {
        text: selector.connection ? selector.connection.deviceNameWithChannels() : 'Select an audio source'
    }
}
