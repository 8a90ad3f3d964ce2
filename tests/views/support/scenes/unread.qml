import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

// od-window unread.qml
// The program's own main window and, once a user is signed in, a small window
// of the test's own whose buttons report unread support conversations through
// the shared bridge, as the support page's script does.
Item {
    Loader {
        id: main
        source: "qrc:/MainWindow.qml"
    }

    Connections {
        target: main.item
        // After the sign-in handlers, which show their windows alone.
        function onLogin() { Qt.callLater(pageControl.show) }
    }

    Window {
        id: pageControl
        title: "Support page"
        objectName: "supportPageControl"
        transientParent: null
        width: 320
        height: 60
        Row {
            anchors.centerIn: parent
            spacing: 10
            Repeater {
                model: [1, 0, 150]
                Button {
                    text: "Unread " + modelData
                    onClicked: sharedJSObject.supportUnreadMessageCountChanged(modelData)
                }
            }
        }
    }
}
