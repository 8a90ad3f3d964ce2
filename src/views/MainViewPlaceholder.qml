import QtQuick 2.12
import "Components"

// The signed-in main view until its mixer, go-live control and status bar
// take this place: the account menu at the top right and the user's name.
Rectangle {
    id: mainView
    readonly property real units: settings.sizeScaling
    width: 800 * units
    height: 600 * units
    color: "#ffffff"

    function enableHotspots() {}

    TextStyledAvenirHeavy {
        anchors.centerIn: parent
        text: rootWindow.currentUser ? rootWindow.currentUser.username : ""
    }
    // The menu bar's way to the recordings and the preferences, until it exists.
    Row {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 10 * units
        spacing: 10 * units
        SetupButton { text: "Recordings"; onClicked: rootWindow.showZavorivi() }
        SetupButton { text: "Preferences"; onClicked: rootWindow.showPreferences() }
    }
    ListPlaylist {
        id: playlistPanel
        anchors.bottom: parent.bottom
        width: parent.width
    }
    AccountOptionsDropdown {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 10 * units
    }
}
