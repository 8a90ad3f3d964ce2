import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

// od-window airtime.qml
// The program's own main window and, once a user is signed in, a small window
// of the test's own whose buttons put the main window on air and take it off
// again (isBroadcasting, with the broadcast uid "airtime"), as the go-live control does on a connection and at
// the end of a broadcast, so that analytics can be judged both ways without
// a streaming server.
Item {
    Loader {
        id: main
        source: "qrc:/MainWindow.qml"
    }

    Connections {
        target: main.item
        // After the sign-in handlers, which show their windows alone.
        function onLogin() { Qt.callLater(airControl.show) }
    }

    Window {
        id: airControl
        title: "Air control"
        objectName: "airControl"
        // Its own top-level window, never tied to the main window.
        transientParent: null
        width: 220
        height: 60
        Row {
            anchors.centerIn: parent
            spacing: 10
            Button {
                text: "On air"
                onClicked: {
                    main.item.currentBroadcastUid = "airtime";
                    main.item.isBroadcasting = true;
                }
            }
            Button {
                text: "Off air"
                onClicked: {
                    main.item.isBroadcasting = false;
                    main.item.currentBroadcastUid = "";
                }
            }
        }
    }
}
