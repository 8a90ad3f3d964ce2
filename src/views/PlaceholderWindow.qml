import QtQuick 2.12
import QtQuick.Window 2.13
import "Components"

// Stands for a window that does not exist yet (set-up wizard, preferences,
// chat, recordings): it shows its name and closes, so the chains and handlers
// that open and close it run as they will with the real one.
Window {
    id: placeholder
    // A top-level window of its own, although made inside the main window's
    // scene (a loader makes the main window its transient parent after
    // completion): a window whose transient parent is the hidden main window
    // neither hides when told to nor counts as the application's last window.
    Component.onCompleted: transientParent = null
    function showAlone() {
        transientParent = null;
        show();
        raise();
        requestActivate();
    }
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
