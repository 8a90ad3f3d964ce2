import QtQuick 2.12
import QtQuick.Controls 2.12
import "Components"
import "js/analytics.js" as Analytics
import "js/apiclient.js" as ApiClient
import "js/tools.js" as Tools

// The people on the live page, under their count; a right click on one
// offers their profile and blocking.
Item {
    id: crowdList
    objectName: "crowdList"
    readonly property real units: settings.sizeScaling
    readonly property real rowHeight: 35 * units
    property var crowd: null
    property var blockedUsers: null
    property int listenerCount: 0
    property bool isBroadcasting: false
    readonly property string webDomain: String(Qt.application.domain)

    signal blockUserButtonPressed(var userId, var name, var target)
    signal unblockUserButtonPressed(var userId, var name, var target)

    // Only a page whose host is the service's web domain is opened.
    function isProfileUrl(url) {
        var text = String(url);
        return /^https?:\/\//i.test(text) && webDomain !== "" && ApiClient.hostOf(text) === webDomain.toLowerCase();
    }

    function visitProfile(name, url) {
        if (!isProfileUrl(url)) {
            Tools.logError("The profile URL of " + name + " is not on " + webDomain + ": " + url);
            return false;
        }
        WindowQML.openURLInBrowser(Analytics.getUrlWithGoogleCampaign(url, "listener_more_options_menu", "visit_profile_link",
                                                                settings.appVersion));
        rootWindow.sendAnalytics('chat', 'live_page_visited', 'crowd_list');
        return true;
    }

    // Stripes under the rows too, so the column never looks cut off.
    Column {
        anchors { left: parent.left; right: parent.right; top: stat.bottom; bottom: parent.bottom }
        clip: true
        Repeater {
            model: Math.ceil(crowdList.height / crowdList.rowHeight) + 1
            Rectangle { width: crowdList.width; height: crowdList.rowHeight; color: index % 2 === 0 ? "#fdf0f1" : "#ffffff" }
        }
    }

    ListeningStat {
        id: stat
        anchors { left: parent.left; right: parent.right; top: parent.top }
        crowd: crowdList.crowd
        listenerCount: crowdList.listenerCount
        isBroadcasting: crowdList.isBroadcasting
    }

    ListView {
        id: list
        objectName: "crowdListView"
        anchors { left: parent.left; right: parent.right; top: stat.bottom; bottom: parent.bottom }
        clip: true
        model: crowdList.crowd
        boundsBehavior: Flickable.StopAtBounds
        delegate: Rectangle {
            id: row
            width: list.width
            height: crowdList.rowHeight
            color: index % 2 === 0 ? "#fdf0f1" : "#ffffff"
            CircularImage {
                id: picture
                anchors { left: parent.left; leftMargin: 8 * units; verticalCenter: parent.verticalCenter }
                width: 24 * units
                height: 24 * units
                backgroundColor: row.color
                visible: !model.isBlocked
                source: model.profile_image_url
            }
            TextStyledAvenir {
                objectName: "crowdName"
                anchors { left: picture.right; leftMargin: 8 * units; right: parent.right; rightMargin: 6 * units
                          verticalCenter: parent.verticalCenter }
                elide: Text.ElideRight
                textFormat: Text.PlainText
                color: model.isBlocked ? "#c3c3c3" : (rowMouse.containsMouse ? "#1a1a1a" : "#808080")
                text: model.isBlocked ? model.username + " (Blocked)" : model.username
            }
            MouseArea {
                id: rowMouse
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.RightButton
                onClicked: {
                    menu.userId = model.id;
                    menu.name = model.username;
                    menu.url = model.url;
                    menu.popup();
                }
            }
            ToolTipArea { text: "Right click for more options..." }
        }
        footer: TextStyledAvenir {
            objectName: "crowdFooter"
            readonly property int elsewhere: crowdList.crowd ? crowdList.listenerCount - crowdList.crowd.count : 0
            width: list.width
            readonly property bool shown: crowdList.crowd !== null && crowdList.crowd.isLoaded && elsewhere > 0
            height: shown ? crowdList.rowHeight : 0
            visible: shown
            leftPadding: 10 * units
            verticalAlignment: Text.AlignVCenter
            color: "#808080"
            text: "+ " + elsewhere + " elsewhere"
        }
    }

    Menu {
        id: menu
        property var userId: 0
        property string name: ""
        property string url: ""
        readonly property bool blocked: crowdList.blockedUsers !== null && crowdList.blockedUsers.containsUserId(userId)
        PlainMenuItem {
            text: "Visit " + menu.name + " on " + crowdList.webDomain + "..."
            onTriggered: crowdList.visitProfile(menu.name, menu.url)
        }
        MenuSeparator {}
        PlainMenuItem {
            text: (menu.blocked ? "Unblock " : "Block ") + menu.name
            onTriggered: {
                if (menu.blocked)
                    crowdList.unblockUserButtonPressed(menu.userId, menu.name, rootWindow);
                else
                    crowdList.blockUserButtonPressed(menu.userId, menu.name, rootWindow);
            }
        }
    }
}
