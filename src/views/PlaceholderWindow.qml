import QtQuick 2.12
import QtQuick.Window 2.12
import "Components"

// Stands for a window that does not exist yet (set-up wizard, preferences,
// chat, recordings): it shows its name and closes, so the chains and handlers
// that open and close it run as they will with the real one.
Window {
    id: placeholder
    readonly property real units: settings.sizeScaling
    width: 360 * units
    height: 200 * units
    color: "#ffffff"

    Column {
        anchors.centerIn: parent
        spacing: 20 * units
        TextStyledAvenirHeavy {
            anchors.horizontalCenter: parent.horizontalCenter
            text: placeholder.title
        }
        SetupButton {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Close"
            onClicked: placeholder.close()
        }
    }
}
