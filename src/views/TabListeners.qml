import QtQuick 2.12
import "Components"

// The right-hand column of the main view: who is on the live page, and the
// way to the listener statistics.
Item {
    id: tab
    objectName: "tabListeners"
    readonly property real units: settings.sizeScaling
    property var crowd: null
    property var blockedUsers: rootWindow.blockedUsers
    property int listenerCount: 0
    property bool isBroadcasting: rootWindow.isBroadcasting
    property alias statButtonEnabled: statButton.enabled

    signal blockUserButtonPressed(var userId, var name, var target)
    signal unblockUserButtonPressed(var userId, var name, var target)

    width: 160 * units

    Rectangle { anchors { left: parent.left; top: parent.top; bottom: parent.bottom } width: 1; color: "#e6e6e6"; z: 1 }

    CrowdList {
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: statButton.top }
        crowd: tab.crowd
        blockedUsers: tab.blockedUsers
        listenerCount: tab.listenerCount
        isBroadcasting: tab.isBroadcasting
        onBlockUserButtonPressed: tab.blockUserButtonPressed(userId, name, rootWindow)
        onUnblockUserButtonPressed: tab.unblockUserButtonPressed(userId, name, rootWindow)
    }
    ListenerStatButton {
        id: statButton
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
    }
}
