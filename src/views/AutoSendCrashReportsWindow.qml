import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.13
import "Components"

// Asks once, after the set-up wizard, whether crash reports may go out by
// themselves. However the window closes, the box's state is what is stored.
Window {
    id: crashWindow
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
    objectName: "autoSendCrashReportsWindow"
    readonly property real units: settings.sizeScaling
    title: 'Ondelo'
    modality: Qt.ApplicationModal
    width: 650 * units
    height: 600 * units
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: "#ffffff"

    onVisibleChanged: {
        if (visible && screen) {
            x = screen.virtualX + (screen.width - width) / 2;
            y = screen.virtualY + (screen.height - height) / 2;
        }
    }
    onClosing: rootWindow.setAutoSendCrashReports(autoSend.checked)

    Column {
        anchors.centerIn: parent
        spacing: 30 * units
        TextStyledAvenirHeavy {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Help us improve Ondelo"
            font.pointSize: 18 * units
        }
        CheckBox {
            id: autoSend
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Automatically send crash reports to Ondelo"
            checked: true
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20 * units
            SetupButton {
                text: "More Info"
                invertButton: true
                onClicked: WindowQML.openURLInBrowser(settings.loginHost + "/help/crash_reports")
            }
            SetupButton {
                text: "Save"
                onClicked: crashWindow.close()
            }
        }
    }
}
