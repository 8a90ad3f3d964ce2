import QtQuick 2.15
import "js/tools.js" as Tools

// In-app support: the service's support conversation in a web-view window of
// its own, made once, hidden, and shown on request. The page reports its
// unread conversations through the shared bridge; a count that grows raises
// one desktop notification, at once while the main view shows, otherwise
// when it next does.
Item {
    id: inAppSupport
    objectName: "inAppSupport"
    visible: false

    // The signed-in user's support page; the window is made with it.
    property string inAppSupportUrl: ""
    // Whether the main view is on screen: a new message waits for it.
    property bool mainViewVisible: true

    property var inAppSupportWebView: null
    property int unreadConversations: 0
    property bool notificationPending: false

    readonly property int windowWidth: 370
    readonly property int windowHeight: 550

    function open() {
        if (!inAppSupportWebView || inAppSupportWebView.visible)
            return;
        Tools.logError("Bringing InAppSupport Window into view.");
        inAppSupportWebView.visible = true;
        inAppSupportWebView.toTop();
        inAppSupportWebView.setWindowTitle("Ondelo Help");
    }

    function close() {
        Tools.logInfo("InAppSupport Window Closed");
        if (inAppSupportWebView)
            inAppSupportWebView.visible = false;
        // The bridge goes before the scene when the application ends.
        if (typeof sharedJSObject !== "undefined" && sharedJSObject)
            sharedJSObject.inAppSupportWindowClosed();
    }

    function takeUnreadCount(count) {
        // A page's script may send anything; fewer than none is none.
        var unread = Math.max(0, Math.floor(Number(count) || 0));
        var grew = unread > unreadConversations;
        unreadConversations = unread;
        if (!grew)
            return;
        if (mainViewVisible)
            notifyNewMessage();
        else
            notificationPending = true;
    }

    function notifyNewMessage() {
        notificationPending = false;
        WindowQML.showNotification("Ondelo", "You have a new message from support", "notification");
    }

    onMainViewVisibleChanged: {
        if (mainViewVisible && notificationPending)
            notifyNewMessage();
    }

    onInAppSupportUrlChanged: {
        if (inAppSupportWebView && inAppSupportUrl !== "")
            inAppSupportWebView.url = inAppSupportUrl;
    }

    Connections {
        target: typeof sharedJSObject !== "undefined" ? sharedJSObject : null
        function onSupportUnreadMessageCountChanged(count) {
            inAppSupport.takeUnreadCount(count);
        }
    }

    Connections {
        target: inAppSupport.inAppSupportWebView
        function onClosed() {
            inAppSupport.close();
        }
    }

    Component.onCompleted: {
        Tools.logInfo("Creating new InAppSupport Webkit View...");
        var view = WindowQML.createWebKit1View();
        view.width = windowWidth;
        view.height = windowHeight;
        view.visible = false;
        // A user without a support page gets the window without a page.
        if (inAppSupportUrl !== "")
            view.url = inAppSupportUrl;
        // Kept here: the engine owns the window and would collect it otherwise.
        inAppSupportWebView = view;
    }

    Component.onDestruction: {
        if (!inAppSupportWebView)
            return;
        close();
        var view = inAppSupportWebView;
        inAppSupportWebView = null;
        view.destroy();
    }
}
