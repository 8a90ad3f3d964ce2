import QtQuick 2.15

// The smallest root the window object can host until the main window's
// screens take its place: it sizes and shows the window, brings it back when
// asked, and quits when it is closed (nobody is signed in to ask).
Item {
    id: rootWindow

    Connections {
        target: WindowQML
        function onQuitSignalRequest() { WindowQML.quitSignalReceived() }
        function onQuitSignalReceived() { WindowQML.quitSignalConfirmed() }
        function onAppMustBecomeVisible() { WindowQML.showMainWindow() }
    }

    Component.onCompleted: {
        WindowQML.updateSizes(800, 600)
        WindowQML.showMainWindow()
    }
}
