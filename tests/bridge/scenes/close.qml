import QtQuick 2.15

// close.qml confirm TITLE | terminate TITLE
// Shows the window under TITLE and reports every close request. "confirm":
// the third request is confirmed as the main window does (quitSignalReceived,
// then quitSignalConfirmed), storing a value just before quitting.
// "terminate": stores a value once shown and waits to be ended from outside.
Item {
    property string mode: Qt.application.arguments[2]
    property int requests: 0

    function report(event, fields) {
        fields.event = event
        console.log("OD-TEST " + JSON.stringify(fields))
    }

    Connections {
        target: WindowQML
        function onQuitSignalRequest() {
            requests += 1
            report("quitSignalRequest", { count: requests, visible: WindowQML.visible })
            if (mode === "confirm" && requests === 3)
                WindowQML.quitSignalReceived()
        }
        function onQuitSignalReceived() {
            WindowQML.settingsSet("closing/confirmed_after", String(requests))
            WindowQML.quitSignalConfirmed()
        }
        function onVisibleChanged() {
            if (!WindowQML.visible)
                return
            if (mode === "terminate")
                WindowQML.settingsSet("closing/stored_before_termination", "yes")
            report("shown", {})
        }
    }

    Component.onCompleted: {
        WindowQML.setWindowTitle(Qt.application.arguments[3])
        WindowQML.updateSizes(640, 480)
        WindowQML.showMainWindow()
    }
}
