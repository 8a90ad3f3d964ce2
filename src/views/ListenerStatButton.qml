import QtQuick 2.12
import "Components"
import "js/analytics.js" as Analytics
import "js/tools.js" as Tools

// Opens the listener statistics on the service's web site.
Rectangle {
    id: statButton
    objectName: "listenerStatButton"
    readonly property real units: settings.sizeScaling
    property bool enabled: true

    height: 46 * units
    color: mouse.containsMouse ? "#fdf0f1" : "#ffffff"

    function open() {
        var url = Analytics.getUrlWithGoogleCampaign(settings.loginHost + "/statistics", "listener_list", "stats_link",
                                                     settings.appVersion);
        Tools.logInfo("Access listener stats: " + url);
        WindowQML.openURLInBrowser(url);
    }

    Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: "#e6e6e6" }
    Row {
        anchors.centerIn: parent
        spacing: 6 * units
        ScaledImage {
            anchors.verticalCenter: parent.verticalCenter
            filename: "images/listenerStats.png"
            ToolTipArea { text: "See your listener statistics on the Ondelo website" }
        }
        TextStyledAvenir {
            anchors.verticalCenter: parent.verticalCenter
            color: "#808080"
            text: "Your listener stats"
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        enabled: statButton.enabled
        onClicked: statButton.open()
    }
}
