import QtQuick 2.15
import Ondelo 1.0

// What the root document finds in place when it completes, and the window
// object's links to the application, exercised from the completion handler.
// Runs until the program is ended from outside.
Item {
    function report(event, fields) {
        fields.event = event
        console.log("OD-TEST " + JSON.stringify(fields))
    }

    function tryCreate(typeName) {
        try {
            Qt.createQmlObject("import Ondelo 1.0; " + typeName + " {}", this)
            return "created"
        } catch (error) {
            return "refused"
        }
    }

    Connections {
        target: WindowQML
        function onAppMustBecomeVisible() { report("appMustBecomeVisible", {}) }
        function onVisibleChanged() { report("visibleChanged", { visible: WindowQML.visible }) }
    }

    Component.onCompleted: {
        var firstView = WindowQML.createWebKit1View()
        var secondView = WindowQML.createWebKit1View()
        report("completion", {
            title: WindowQML.title,
            visible: WindowQML.visible,
            currentPath: currentPath,
            tempPath: tempPath,
            version: OndeloSettings.getVersionString(),
            playlistRows: Playlist.rowCount(),
            playingState: PlaylistClass.PLAYLIST_STATE_PLAYING,
            bridgeIsObject: typeof sharedJSObject === "object" && sharedJSObject !== null,
            playlistClass: tryCreate("PlaylistClass"),
            webKit1View: tryCreate("WebKit1View"),
            twoViews: firstView !== null && secondView !== null && firstView !== secondView,
            scalingFactor: WindowQML.getScalingFactor(),
            scalingFactorHighest: WindowQML.getScalingFactor(true)
        })

        WindowQML.showMainWindow()
        report("showMainWindowEmitted", { visible: WindowQML.visible })

        WindowQML.showNotification("New comment", "Hello %1", "comment")
        WindowQML.showNotificationWithImage("Reminder", "Starts soon", "event", "http://127.0.0.1/none.png")
        sharedJSObject.navigableLinkClicked("file:///etc/passwd")
        // The nap guard and the updater are made after the window object.
        Qt.callLater(afterStartUp)
    }

    function afterStartUp() {
        WindowQML.beginProtectedSession()
        WindowQML.endProtectedSession()
        WindowQML.checkForUpdates()
    }
}
