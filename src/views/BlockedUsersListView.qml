import QtQuick 2.12
import "Components"

// The blocked users in the preferences window, each with its way back.
ListView {
    id: blockedList
    objectName: "blockedUsersListView"
    readonly property real units: settings.sizeScaling
    // The preferences window, where the confirmation opens.
    property var window: rootWindow.windowPreferences

    signal unblockUserButtonPressed(var userId, var name, var target)

    model: rootWindow.blockedUsers
    clip: true
    spacing: 1
    delegate: Rectangle {
        width: blockedList.width
        height: 50 * units
        color: "#f5f5f5"
        TextStyledAvenirHeavy {
            objectName: "blockedUserName"
            anchors { left: parent.left; leftMargin: 12 * units; right: unblock.left; rightMargin: 8 * units
                      verticalCenter: parent.verticalCenter }
            elide: Text.ElideRight
            textFormat: Text.PlainText
            color: "#666666"
            text: String(model.username).toUpperCase()
        }
        Button {
            id: unblock
            objectName: "unblockButton"
            anchors { right: parent.right; rightMargin: 12 * units; verticalCenter: parent.verticalCenter }
            height: 30 * units
            text: "UNBLOCK"
            onClicked: blockedList.unblockUserButtonPressed(model.id, model.username, blockedList.window)
        }
    }
}
