import QtQuick 2.12
import "Components"

// The foot of the playlist strip: shows or hides the playlist panel; with
// an empty playlist there is nothing to show.
Rectangle {
    id: button
    readonly property real units: settings.sizeScaling
    property bool emptyPlaylist: true
    readonly property string label: emptyPlaylist ? 'Playlist'
                                                   : (rootWindow.isPlaylistVisible ? 'Hide Playlist' : 'Show Playlist')

    color: area.containsMouse && !emptyPlaylist ? "#5a5a5a" : "#4d4d4d"
    radius: 3 * units

    function refresh() {
        emptyPlaylist = typeof Playlist === "undefined" || Playlist === null || Playlist.rowCount() === 0;
    }
    Component.onCompleted: refresh()
    Connections {
        target: typeof Playlist !== "undefined" ? Playlist : null
        ignoreUnknownSignals: true
        function onRowsInserted() { button.refresh(); }
        function onRowsRemoved() { button.refresh(); }
        function onModelReset() { button.refresh(); }
    }

    TextStyled {
        anchors.centerIn: parent
        text: button.label
        color: "#ffffff"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.emptyPlaylist ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: {
            if (!button.emptyPlaylist)
                rootWindow.showPlaylist();
        }
    }
}
