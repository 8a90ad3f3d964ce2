import QtQuick 2.15
import "../js/tools.js" as Tools

// What the screens use of the push hub: the signed-in user's channels,
// subscribed at sign-in and dropped at sign-out, and the crowd present.
Item {
    id: manager

    // The root window: its initialized(), login() and logout(oldUserId)
    // signals, its `settings` (channel names) and `currentUser`.
    property var rootWindow: null

    property var listUserChannels: []
    readonly property alias connected: client.connected
    readonly property alias socketId: client.socketId
    readonly property alias client: client

    signal crowdReset()
    signal crowdMemberAdded(var user)
    signal crowdMemberRemoved(var user)

    function subscribe(channelName, callback) { client.subscribe(channelName, callback); }
    function unsubscribe(channelName) { client.unsubscribe(channelName); }
    function bind(channelName, eventName, callback) { client.eventBind(channelName, eventName, callback); }

    function onSubscribeAnswer(message, channelName) {
        if (message.data === true)
            Tools.logInfo("[WS] 'hubSubscribe' to '" + channelName + "' succeeded");
        else
            Tools.logError("[WS] 'hubSubscribe' to '" + channelName + "' FAILED.");
    }

    // A crowd member as the screens take it, or null (logged) when the hub sent
    // something else.
    function memberToUser(member) {
        if (!member || typeof member !== "object" || !member.user || typeof member.user !== "object")
            return null;
        var u = member.user;
        var user = { id: parseInt(u.id, 10), username: u.username, url: u.url, profile_image_url: u.profile_image_url };
        if (!(user.id >= 1) || typeof user.username !== "string" || typeof user.url !== "string"
                || typeof user.profile_image_url !== "string") {
            Tools.logWarn("Unexpected data so can't add to crowd: " + JSON.stringify(member));
            return null;
        }
        return user;
    }

    function membersOf(data) {
        return Array.isArray(data) ? data : [];
    }

    function onMemberList(data) {
        manager.crowdReset();
        onMemberAdded(data);
    }

    function onMemberAdded(data) {
        var members = membersOf(data);
        for (var i = 0; i < members.length; ++i) {
            var user = memberToUser(members[i]);
            if (user)
                manager.crowdMemberAdded(user);
        }
    }

    function onMemberRemoved(data) {
        var members = membersOf(data);
        Tools.logInfo("Remove the following '" + members.length + "' users : " + JSON.stringify(members));
        for (var i = 0; i < members.length; ++i)
            manager.crowdMemberRemoved(members[i]);
    }

    function onActionCreated(data) {
        // Hearts are counted by the live statistics.
        if (data && data.type === "heart")
            return;
        Tools.logError("[WS] Got an action:created not handled: " + JSON.stringify(data));
    }

    WebsocketClient {
        id: client
        rootWindow: manager.rootWindow
        currentUserId: manager.rootWindow && manager.rootWindow.currentUser
                       ? Number(manager.rootWindow.currentUser.userId) || 0 : 0
    }

    Connections {
        target: manager.rootWindow
        ignoreUnknownSignals: true

        function onInitialized() {
            Tools.logInfo("[WS] UI properly initialized, connecting websocket");
            client.forceReconnect();
        }

        function onLogin() {
            Tools.logInfo("[WS] Login succeeded - Subscribing to the proper channels/events");
            client.forceReconnect();
            var settings = manager.rootWindow.settings;
            var presence = settings.websocketsChannelPresence;
            var userChannel = settings.websocketsChannelUser;
            var names = manager.listUserChannels.slice();
            names.push(presence);
            client.eventBind(presence, "member:added", manager.onMemberAdded);
            client.eventBind(presence, "member:list", manager.onMemberList);
            client.eventBind(presence, "member:removed", manager.onMemberRemoved);
            names.push(userChannel);
            client.subscribe(userChannel, manager.onSubscribeAnswer);
            client.eventBind(userChannel, "action:created", manager.onActionCreated);
            manager.listUserChannels = names;
        }

        function onLogout(oldUserId) {
            var names = manager.listUserChannels;
            for (var i = 0; i < names.length; ++i) {
                Tools.logInfo("[WS] Channel '" + i + "' - unsubscribing");
                client.unsubscribe(names[i]);
            }
            manager.listUserChannels = [];
        }
    }
}
