import QtQuick 2.12

// od-window eventslive.qml
// The program's own main window, put on air the moment a user signs in (as
// onair.qml), with two keys of the test's own: Ctrl+Shift+L takes it off and
// on air again, Ctrl+Shift+R turns the event reminders off, as the
// preferences would.
Loader {
    id: main
    source: "qrc:/MainWindow.qml"

    function report(name) {
        console.log("OD-TEST " + JSON.stringify({ event: name, onAir: main.item.isBroadcasting }))
    }

    Connections {
        target: main.item
        function onLogin() {
            main.item.isBroadcasting = true
            main.report("onAir")
        }
    }
    Shortcut {
        sequence: "Ctrl+Shift+L"
        context: Qt.ApplicationShortcut
        onActivated: {
            main.item.isBroadcasting = !main.item.isBroadcasting
            main.report("toggled")
        }
    }
    Shortcut {
        sequence: "Ctrl+Shift+R"
        context: Qt.ApplicationShortcut
        onActivated: {
            main.item.settings.showEventReminders = false
            main.report("remindersOff")
        }
    }
}
