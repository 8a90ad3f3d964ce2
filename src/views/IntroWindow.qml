import QtQuick 2.12
import QtQuick.Window 2.13

// The introduction after the first sign-in, in a window of its own.
Window {
    id: introWindow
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
    objectName: "introWindow"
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

    Intro {
        anchors.fill: parent
        onFinished: introWindow.close()
    }
}
