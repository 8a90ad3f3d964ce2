import QtQuick 2.12
import QtQuick.Window 2.13
import "Components"
import "Models"
import "js/tools.js" as Tools
import "js/apiclient.js" as ApiClient

// The only window while nobody is signed in. Its view exists only while it
// shows, so every showing starts from a fresh form with the user name focused.
Window {
    id: loginWindow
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
    objectName: "loginWindow"

    readonly property real units: settings.sizeScaling
    readonly property int helpRowHeight: 40
    property var loginView: viewLoader.item

    title: 'Ondelo'
    visible: false
    width: 240 * units
    height: (500 + (viewLoader.item && viewLoader.item.state !== "" ? helpRowHeight : 0)) * units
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
        if (!rootWindow.isLoggedIn)
            WindowQML.quitSignalConfirmed();
    }

    Facebook { id: facebook }

    Loader {
        id: viewLoader
        anchors.fill: parent
        active: loginWindow.visible
        focus: true
        sourceComponent: LoginView {}
    }
}
