import QtQuick 2.12
import QtQuick.Window 2.13

// The sound check in a window of its own, closed by the wizard. A close from
// outside (the window manager, Alt+F4) first runs the clean-up that "Skip"
// runs: otherwise the test sound would stay in the user's playlist (and be
// saved there with a path in the temporary folder), single-track mode on and
// the memory recorder in the mix.
Window {
    id: wizardWindow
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
    objectName: "setupWizardWindow"
    readonly property real units: settings.sizeScaling
    property alias mixer: wizard.mixer
    property alias wizard: wizard
    title: 'Ondelo'
    modality: Qt.ApplicationModal
    width: 640 * units
    height: 480 * units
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

    onClosing: {
        if (!wizard.finished) {
            wizard.cleanUp();
            wizard.finished = true;
        }
    }

    SetupWizard {
        id: wizard
        anchors.fill: parent
        onClose: wizardWindow.close()
    }
}
