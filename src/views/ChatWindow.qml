import QtQuick 2.12
import QtQuick.Window 2.13
import "Components"
import "Models"
import "js/tools.js" as Tools
import "js/apiclient.js" as ApiClient

// The chat of the signed-in user's live page: the comments, newest first,
// a text area to post, and per comment the author's profile link, delete and
// block controls. Comments that arrive while the user is not looking raise
// the unread count on the dock badge.
Window {
    id: chatWindow
    objectName: "chatWindow"

    // The window object (badge, links in the browser); tests may put their own recorder in.
    property var windowObject: typeof WindowQML !== "undefined" ? WindowQML : null
    readonly property real units: settings.sizeScaling
    readonly property bool isScrolledToTop: listView.contentY - listView.originY < 10
    property int unreadMessageCount: 0
    property alias messages: chatMessages
    property alias textArea: textInput
    readonly property var user: rootWindow.currentUser
    readonly property int heartCount: rootWindow.mainView && rootWindow.mainView.heartCount !== undefined
                                      ? Number(rootWindow.mainView.heartCount) || 0 : 0
    property int openDrawerIndex: -1

    signal scrollToTop()
    signal bringToFront()
    signal commentDeleted(int commentId)
    signal blockUserButtonPressed(var userId, var name, var target)
    signal unblockUserButtonPressed(var userId, var name, var target)

    title: "Ondelo Chat"
    width: 360 * units
    height: 450 * units
    minimumWidth: 360 * units
    minimumHeight: 350 * units
    color: "#ffffff"
    // A top-level window of its own (see PlaceholderWindow).
    Component.onCompleted: {
        transientParent = null;
        rootWindow.websocketsManager.bind(settings.websocketsChannelUser, "comment:created", chatMessages.addMessage);
    }

    function headerTitle() {
        var name = user ? user.username : "";
        if (rootWindow.isBroadcasting) {
            if (rootWindow.currentBroadcastTitle !== "")
                return rootWindow.currentBroadcastTitle;
            return /[sS]$/.test(name) ? name + "' Ondelo" : name + "'s Ondelo";
        }
        return name;
    }

    function badgeText(count) {
        if (count <= 0)
            return "";
        return count > 99 ? "99+" : String(count);
    }

    function resetUnreadWhenSeen() {
        if (active && isScrolledToTop)
            unreadMessageCount = 0;
    }

    onUnreadMessageCountChanged: {
        if (windowObject)
            windowObject.setBadgeLabel(badgeText(unreadMessageCount));
    }
    onActiveChanged: resetUnreadWhenSeen()
    onIsScrolledToTopChanged: resetUnreadWhenSeen()
    onVisibleChanged: {
        if (!visible)
            return;
        if (!chatMessages.isLoaded) {
            chatMessages.reload(true);
            unreadMessageCount = 0;
        } else if (isScrolledToTop) {
            unreadMessageCount = 0;
        }
        rootWindow.sendAnalytics('chat', 'show', 'window');
    }
    onScrollToTop: {
        listView.positionViewAtBeginning();
        if (visible)
            unreadMessageCount = 0;
    }
    onBringToFront: {
        show();
        raise();
        requestActivate();
        scrollToTop();
    }
    onCommentDeleted: chatMessages.deleteWithId(commentId)

    function postComment(viaEnter) {
        var typed = textInput.text;
        var content = typed.trim();
        textInput.text = "";
        textInput.forceActiveFocus();
        if (content.replace(/[\s\r\n]/g, "") === "") {
            Tools.logInfo("No comment content, so not posting or storing.");
            return;
        }
        var localId = chatMessages.getCid();
        settings.chatMessagesPostedInThisSession += 1;
        chatMessages.add({
            content: content,
            user_id: user.userId,
            name: user.username,
            image_url: user.profileImageUrl,
            url: user.profileUrl,
            timestamp: Date.now() / 1000
        }, localId, false);
        var body = { comment: { content: content }, socket_id: rootWindow.websocketsManager.socketId };
        var url = chatMessages.commentsUrl();
        Tools.logInfo("Post comment to URL: " + url + " - " + JSON.stringify(body));
        var request = new ApiClient.APIRequest();
        request.post(url, {
            data: body,
            success: function (answer) {
                Tools.logInfo("Comment post success. We got : " + JSON.stringify(answer));
                if (answer && typeof answer === "object" && answer.id !== undefined && answer.id !== null)
                    chatMessages.updateWithId(localId, answer.id);
                else
                    Tools.logInfo("Unexpectedly didn't rcv an id from comments response.");
                rootWindow.sendAnalytics('chat', 'post_message_request', 'success');
            },
            error: function (failure) {
                Tools.logInfo("Comment post error. We got : "
                              + JSON.stringify({ responseText: failure.responseText, responseObject: failure.responseObject }));
                rootWindow.sendAnalytics('chat', 'post_message_request', 'error');
            }
        });
        rootWindow.sendAnalytics('chat', 'post_message_request', 'attempt');
        scrollToTop();
        rootWindow.sendAnalytics('chat', 'post_message', viaEnter ? 'press_enter' : 'click_button', typed.length);
    }

    function deleteComment(commentId) {
        chatMessages.setPropertyWithId(commentId, "deleting", true);
        var request = new ApiClient.APIRequest();
        request["delete"](settings.apiHost + "/comments/" + commentId, {
            expect: "any",
            success: function (answer) {
                Tools.logInfo("Delete comment: request success - " + JSON.stringify(answer));
                rootWindow.commentDeleted(commentId);
                rootWindow.sendAnalytics('chat', 'delete_comment', 'success');
            },
            error: function (failure) {
                Tools.logInfo("Delete comment: request failed - "
                              + JSON.stringify({ responseText: failure.responseText, responseObject: failure.responseObject }));
                chatMessages.setPropertyWithId(commentId, "deleting", false);
                rootWindow.sendAnalytics('chat', 'delete_comment', 'error');
            }
        });
        rootWindow.sendAnalytics('chat', 'delete_comment', 'requested');
    }

    function confirmDelete(commentId) {
        rootWindow.createModal({
            textMain: "Delete message?",
            textDetails: "This action cannot be undone.",
            buttonsInfo: [{ text: "Delete" }, { text: "Cancel" }],
            window: chatWindow
        }, {
            clicked: function (pressedButton) {
                if (pressedButton === 0)
                    rootWindow.commentDeleteRequired(commentId);
            }
        });
    }

    function confirmOpenLink(link) {
        rootWindow.createModal({
            textMain: "Go to link in browser?",
            textDetails: link,
            buttonsInfo: [{ text: "Go to link" }, { text: "Cancel" }],
            window: chatWindow
        }, {
            clicked: function (pressedButton) {
                if (pressedButton === 0 && windowObject)
                    windowObject.openURLInBrowser(String(link));
            }
        });
    }

    function openProfile(url, label) {
        if (url === "")
            return;
        if (windowObject)
            windowObject.openURLInBrowser(String(url));
        rootWindow.sendAnalytics('chat', 'live_page_visited', label);
    }

    ChatMessages {
        id: chatMessages
        rootWindow: chatWindow.rootWindowItem
        blockedUsers: chatWindow.rootWindowItem.blockedUsers
        chatWindow: chatWindow
    }
    // The root window by name, for the model's bindings.
    readonly property var rootWindowItem: rootWindow

    Connections {
        target: rootWindow
        function onCommentDeleteRequired(commentId) { chatWindow.deleteComment(commentId); }
        function onCommentDeleted(commentId) { chatWindow.commentDeleted(commentId); }
    }
    Connections {
        target: rootWindow.userBlocker
        function onBlockUserSucceeded() { chatMessages.reload(true); }
        function onUnblockUserSucceeded() { chatMessages.reload(true); }
    }

    Shortcut {
        sequences: ["Esc", "Ctrl+W"]
        onActivated: chatWindow.close()
    }

    // ---- Header ----
    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 40 * units
        color: "#fafafa"
        TextStyledAvenirHeavy {
            id: headerTitle
            objectName: "chatTitle"
            anchors { left: parent.left; leftMargin: 10 * units; verticalCenter: parent.verticalCenter }
            width: Math.min(implicitWidth, parent.width - hearts.width - 30 * units)
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: chatWindow.headerTitle()
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: chatWindow.openProfile(user ? user.profileUrl : "", 'broadcaster_title_link')
            }
        }
        TextStyledAvenir {
            id: hearts
            objectName: "chatHearts"
            anchors { right: parent.right; rightMargin: 10 * units; verticalCenter: parent.verticalCenter }
            color: "#f2555b"
            text: chatWindow.heartCount + (chatWindow.heartCount === 1 ? " Heart" : " Hearts")
        }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: "#e6e6e6" }
    }

    // ---- Comments ----
    ListView {
        id: listView
        objectName: "chatList"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: composer.top }
        clip: true
        model: chatMessages
        boundsBehavior: Flickable.StopAtBounds
        delegate: chatRow
    }
    ScaledAnimatedImage {
        objectName: "chatLoading"
        anchors.centerIn: listView
        filename: "images/spinner.gif"
        visible: chatMessages.loading
        playing: visible
    }

    Component {
        id: chatRow
        Item {
            id: row
            width: listView.width
            height: Math.max(50 * units, body.implicitHeight + 20 * units)
            opacity: model.deleting ? 0.2 : 1.0
            Behavior on opacity { NumberAnimation { duration: 2000 } }
            readonly property bool isMine: rootWindow.currentUser !== null && model.user_id == rootWindow.currentUser.userId
            readonly property bool drawerOpen: chatWindow.openDrawerIndex === index
            readonly property string age: chatMessages.ageText(model.timestamp, Date.now() / 1000)

            CircularImage {
                id: avatar
                anchors { left: parent.left; leftMargin: 10 * units; top: parent.top; topMargin: 10 * units }
                width: 30 * units
                height: 30 * units
                source: model.image_url !== "" ? model.image_url : Tools.convertImagePath(Tools.resourceUrl("images/profile_placeholder.png"), settings.imgScaling)
            }
            Column {
                id: body
                anchors { left: avatar.right; leftMargin: 10 * units; right: trigger.left; rightMargin: 5 * units
                          top: parent.top; topMargin: 8 * units }
                spacing: 2 * units
                Row {
                    spacing: 6 * units
                    TextStyledAvenirHeavy {
                        objectName: "chatAuthor"
                        textFormat: Text.PlainText
                        color: row.isMine ? "#ed1c24" : "#39699a"
                        text: model.name
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: chatWindow.openProfile(model.url, 'username_link')
                        }
                    }
                    TextStyledAvenir {
                        color: "#c3c3c3"
                        text: row.age
                    }
                }
                TextStyledAvenir {
                    objectName: "chatContent"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.StyledText
                    color: "#1a1a1a"
                    text: chatMessages.formatContent(model.content)
                    onLinkActivated: chatWindow.confirmOpenLink(link)
                }
            }
            ScaledImage {
                id: trigger
                objectName: "chatMore"
                anchors { right: parent.right; rightMargin: 8 * units; top: parent.top; topMargin: 12 * units }
                filename: "images/chatMore.png"
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6 * units
                    onClicked: chatWindow.openDrawerIndex = row.drawerOpen ? -1 : index
                }
            }
            Rectangle {
                id: drawer
                objectName: "chatDrawer"
                width: 100 * units
                height: parent.height
                x: row.drawerOpen ? parent.width - width : parent.width
                visible: x < parent.width
                color: "#f5f5f5"
                Behavior on x { NumberAnimation { duration: 150 } }
                Column {
                    anchors.centerIn: parent
                    spacing: 4 * units
                    TextStyledAvenir {
                        objectName: "chatDelete"
                        text: "Delete"
                        color: "#f2555b"
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                chatWindow.openDrawerIndex = -1;
                                chatWindow.confirmDelete(model.id);
                            }
                        }
                    }
                    TextStyledAvenir {
                        objectName: "chatBlock"
                        visible: !row.isMine
                        text: model.user_blocked ? "Unblock user" : "Block user"
                        color: "#808080"
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                chatWindow.openDrawerIndex = -1;
                                if (model.user_blocked)
                                    chatWindow.unblockUserButtonPressed(model.user_id, model.name, chatWindow);
                                else
                                    chatWindow.blockUserButtonPressed(model.user_id, model.name, chatWindow);
                            }
                        }
                    }
                }
            }
            Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: "#f0f0f0" }
        }
    }

    // ---- Composer ----
    Rectangle {
        id: composer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 60 * units
        color: "#fafafa"
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: "#e6e6e6" }

        Flickable {
            id: textFlick
            anchors { left: parent.left; leftMargin: 10 * units; right: postButton.left; rightMargin: 10 * units
                      top: parent.top; topMargin: 8 * units; bottom: parent.bottom; bottomMargin: 8 * units }
            contentHeight: textInput.implicitHeight
            clip: true
            TextEdit {
                id: textInput
                objectName: "chatInput"
                width: textFlick.width
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                selectByMouse: true
                focus: true
                font.pointSize: (Qt.platform.os === "osx" ? 13 : 10) * units
                Keys.onReturnPressed: chatWindow.handleReturn(event)
                Keys.onEnterPressed: chatWindow.handleReturn(event)
            }
            TextStyledAvenir {
                anchors.fill: parent
                color: "#c3c3c3"
                visible: textInput.text.length === 0
                text: chatWindow.width >= 300 * units ? "Join the chat now" : "Chat..."
            }
        }
        Button {
            id: postButton
            objectName: "chatPost"
            anchors { right: parent.right; rightMargin: 10 * units; verticalCenter: parent.verticalCenter }
            width: (chatWindow.width > 500 * units ? 100 : 50) * units
            text: "Post"
            onClicked: chatWindow.postComment(false)
        }
    }

    function handleReturn(event) {
        if (event.modifiers & Qt.ShiftModifier) {
            textInput.insert(textInput.cursorPosition, "\n");
        } else {
            postComment(true);
        }
        event.accepted = true;
    }
}
