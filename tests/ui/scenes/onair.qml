import QtQuick 2.12

// od-window onair.qml
// The program's own main window, put on air the moment a user signs in, as
// the go-live control does on a successful connection (isBroadcasting), so
// that what depends on being on air can be driven without a broadcast.
Loader {
    id: main
    source: "qrc:/MainWindow.qml"

    Connections {
        target: main.item
        function onLogin() {
            main.item.isBroadcasting = true
            console.log("OD-TEST " + JSON.stringify({ event: "onAir" }))
        }
    }
}
