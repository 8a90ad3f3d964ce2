import QtQuick 2.15
import QtQuick.Controls 2.15
import "Components"
import "js/analytics.js" as Analytics
import "js/tools.js" as Tools

// The strip under the top bar: the broadcast's title and category (a click
// opens the details panel), the on-air light, the live-page link with its
// copy and open menu, and the buttons that share the live page.
Rectangle {
    id: strip
    readonly property real units: settings.sizeScaling
    property real detailsWidth: 245 * units
    property bool interactive: true
    property string categoryColor: "#ffffff"
    property bool categoryColorSet: false
    readonly property real linkX: linkField.x
    readonly property string profileUrl: rootWindow.currentUser ? rootWindow.currentUser.profileUrl : ""
    readonly property string livepageText: profileUrl.replace(/^https?:\/\//, "")

    signal detailsClicked()
    signal livepageLinkClicked()

    color: "#ffffff"

    function openLivepage(medium, content) {
        WindowQML.openURLInBrowser(Analytics.getUrlWithGoogleCampaign(profileUrl, medium, content, settings.appVersion));
    }

    function copyLivepageLink() {
        WindowQML.copyToClipboard(profileUrl);
        copyFlash.restart();
    }

    function shareUrl(network) {
        var slug = rootWindow.currentUser ? rootWindow.currentUser.slug : "";
        return settings.sharingUrl + "?service=" + network + "&user_id=" + encodeURIComponent(slug);
    }

    // The share windows belong to the root window and are reused: each share
    // connects its handlers and disconnects them when it ends.
    function shareOn(network) {
        var isFacebook = network === "facebook";
        var view = isFacebook ? rootWindow.facebookWebView : rootWindow.twitterWebView;
        if (!view) {
            view = WindowQML.createWebKit1View();
            if (!view) {
                Tools.logError("Could not create the window to share on " + network);
                return;
            }
            view.objectName = network + "ShareView";
            if (isFacebook)
                rootWindow.facebookWebView = view;
            else
                rootWindow.twitterWebView = view;
        }
        endShare(view);
        var handlers = {
            urlChanged: function (url) {
                var text = String(url);
                if (isFacebook && text.indexOf("dialog/close_window") >= 0) {
                    if (text.indexOf("post_id=") >= 0)
                        rootWindow.sendAnalytics("share", 'facebook', "shared_in_app");
                    strip.endShare(view);
                } else if (!isFacebook && text.indexOf("tweet/complete") >= 0) {
                    rootWindow.sendAnalytics("share", 'twitter', "tweeted_in_app");
                    strip.endShare(view);
                }
            },
            closed: function () { strip.endShare(view); }
        };
        view.urlChanged.connect(handlers.urlChanged);
        view.closed.connect(handlers.closed);
        activeShares[network] = { view: view, handlers: handlers };
        view.width = 550;
        view.height = isFacebook ? 400 : 450;
        view.url = shareUrl(network);
        view.show();
        view.raise();
        rootWindow.sendAnalytics("share", network, "opened_in_app");
    }

    property var activeShares: ({})

    function endShare(view) {
        for (var network in activeShares) {
            var share = activeShares[network];
            if (share && share.view === view) {
                view.urlChanged.disconnect(share.handlers.urlChanged);
                view.closed.disconnect(share.handlers.closed);
                delete activeShares[network];
            }
        }
        view.hide();
    }

    Component.onDestruction: {
        if (rootWindow.facebookWebView)
            endShare(rootWindow.facebookWebView);
        if (rootWindow.twitterWebView)
            endShare(rootWindow.twitterWebView);
    }

    Connections {
        target: rootWindow
        function onSetCurrentCategoryColor(color) {
            if (!strip.categoryColorSet) {
                strip.categoryColorSet = true;
                strip.categoryColor = color;
            }
        }
        function onSetCategoryColor(color) {
            strip.categoryColorSet = true;
            strip.categoryColor = color;
        }
    }

    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#d3d3d3" }

    // Title and category of the broadcast; a click slides the details panel.
    Item {
        id: details
        objectName: "broadcastDetailsArea"
        width: strip.detailsWidth
        height: parent.height

        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: 12 * units
            spacing: 8 * units
            Rectangle {
                objectName: "categoryDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 10 * units
                height: width
                radius: width / 2
                color: strip.categoryColor
                border.color: "#d3d3d3"
            }
            TextStyledAvenir {
                anchors.verticalCenter: parent.verticalCenter
                width: strip.detailsWidth - 60 * units
                elide: Text.ElideRight
                color: rootWindow.currentBroadcastTitle !== "" ? "#1a1a1a" : "#999999"
                text: rootWindow.currentBroadcastTitle !== "" ? rootWindow.currentBroadcastTitle : "Enter a broadcast title"
            }
            // The edit icon: a pencil.
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 12 * units
                height: 3 * units
                rotation: -45
                color: "#808080"
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: strip.detailsClicked()
        }
        Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: "#d3d3d3" }
    }

    // The on-air light.
    Rectangle {
        id: liveLight
        objectName: rootWindow.isBroadcasting ? "liveLightOn" : "liveLightOff"
        anchors.left: details.right
        anchors.leftMargin: 12 * units
        anchors.verticalCenter: parent.verticalCenter
        width: 10 * units
        height: width
        radius: width / 2
        color: rootWindow.isBroadcasting ? "#ed1c24" : "#c3c3c3"
    }

    TextInput {
        id: linkField
        objectName: "livepageLink"
        anchors.left: liveLight.right
        anchors.leftMargin: 8 * units
        anchors.verticalCenter: parent.verticalCenter
        width: 220 * units
        readOnly: true
        selectByMouse: false
        clip: true
        enabled: strip.interactive
        text: strip.livepageText
        font.family: avenir.name
        font.pointSize: (Qt.platform.os === "osx" ? 13 : 10) * units
        color: "#1a1a1a"
        selectionColor: "#f2555b"

        Rectangle {
            id: flash
            anchors.fill: parent
            color: "#f2555b"
            opacity: 0
        }
        SequentialAnimation {
            id: copyFlash
            NumberAnimation { target: flash; property: "opacity"; from: 0; to: 0.7; duration: 25 }
            NumberAnimation { target: flash; property: "opacity"; to: 0; duration: 400 }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                strip.livepageLinkClicked();
                if (linkField.selectedText !== "")
                    linkField.deselect();
                else
                    linkField.selectAll();
                strip.openLivepage("share_section", "livepage_link");
            }
        }
    }

    // "More": copy or open the live-page link.
    Rectangle {
        id: moreButton
        objectName: "moreButton"
        anchors.left: linkField.right
        anchors.leftMargin: 6 * units
        anchors.verticalCenter: parent.verticalCenter
        width: 26 * units
        height: 20 * units
        radius: 3 * units
        enabled: strip.interactive
        color: moreMouse.containsMouse ? "#e6e6e6" : "#f2f2f2"
        TextStyledAvenirHeavy {
            anchors.centerIn: parent
            text: "\u2026"
            color: "#808080"
        }
        MouseArea {
            id: moreMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: moreMenu.popup(moreButton, 0, moreButton.height)
        }
        ToolTipArea { text: "More" }

        Menu {
            id: moreMenu
            MenuItem { text: "Share:"; enabled: false }
            MenuItem { text: "Copy livepage link"; onTriggered: strip.copyLivepageLink() }
            MenuItem {
                text: "Open livepage link"
                onTriggered: strip.openLivepage("share_section_options", "livepage_link")
            }
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 10 * units
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6 * units

        Repeater {
            model: [
                { network: "facebook", name: "Facebook", letter: "f", color: "#3b5998", hover: "#344f88" },
                { network: "twitter", name: "Twitter", letter: "t", color: "#5ac0d9", hover: "#51acc3" }
            ]
            delegate: Rectangle {
                objectName: modelData.network + "ShareButton"
                width: 24 * units
                height: width
                radius: 3 * units
                color: shareMouse.containsMouse ? modelData.hover : modelData.color
                TextStyledAvenirHeavy {
                    anchors.centerIn: parent
                    text: modelData.letter
                    color: "#ffffff"
                }
                MouseArea {
                    id: shareMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: strip.shareOn(modelData.network)
                }
                ToolTipArea { text: "Share on " + modelData.name }
            }
        }
    }
}
