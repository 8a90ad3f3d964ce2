// Stand-in until the real component lands
import QtQuick 2.12
import "Components"

// The blocked users, one row each, with an "Unblock" button.
ListView {
    id: blockedUsersListView
    readonly property real units: settings.sizeScaling
    signal unblockUserButtonPressed(var userId, var name, var target)

    clip: true
    delegate: Rectangle {
        width: blockedUsersListView.width
        height: 50 * units
        color: "#f5f5f5"
        TextStyledAvenir {
            anchors.left: parent.left
            anchors.leftMargin: 20 * units
            anchors.verticalCenter: parent.verticalCenter
            text: String(model.username).toUpperCase()
            color: "#666666"
        }
        SetupButton {
            objectName: "unblockButton"
            anchors.right: parent.right
            anchors.rightMargin: 20 * units
            anchors.verticalCenter: parent.verticalCenter
            height: 30 * units
            text: "UNBLOCK"
            onClicked: blockedUsersListView.unblockUserButtonPressed(model.id, model.username, null)
        }
    }
}
