import QtQuick 2.15
import Ondelo 1.0
import "../js/tools.js" as Tools
import "../js/apiclient.js" as ApiClient
import "../js/pushChannel.js" as PushChannel

// The one connection to the push hub: its JSON framing, the channels and
// their callbacks, heartbeats, the hub look-up and the reconnection schedule.
Item {
    id: client

    // Where sendAnalytics lives; may stay null (no analytics then).
    property var rootWindow: null
    // The signed-in user's id, 0 while nobody is signed in.
    property int currentUserId: 0

    readonly property alias connected: d.connected
    readonly property alias socketStatus: socket.status
    // The settings object goes before this client at quit: read it only while it is there.
    property string websocketsUrlInfo: typeof OndeloSettings !== "undefined" && OndeloSettings
                                       ? OndeloSettings.getWsUrlInfo() : ""
    // The hub's address from the look-up; "" asks for a new look-up.
    property string hubUrl: ""
    property string socketId: ""
    property int reconnectCurrentTry: 0
    property int sequenceNumber: 0
    property var websocketCallbackLists: []
    property var listChannels: ({})

    // The waits of the reconnection schedule, by attempt.
    readonly property int kHubLookupRetryMs: 1000
    readonly property int kHeartbeatMs: 20000
    readonly property int kNewLookupAfterTries: 10

    function reconnectIntervalFor(tryNumber) {
        if (tryNumber <= 2)
            return 1000;
        if (tryNumber <= 5)
            return 5000;
        return 10000;
    }

    function forceReconnect() {
        Tools.logInfo("[WS] forceReconnect()");
        // Reopening while the TCP connect is under way leaves the socket stuck
        // in Connecting for good. The connection being made sends hubConnect
        // with whoever is signed in when it opens, and a hub address changed
        // meanwhile is taken up when it ends.
        if (socket.status === HubSocket.Connecting) {
            Tools.logInfo("[WS] Still connecting, the connection under way will do");
            d.recheckUrlWhenSettled = true;
            return;
        }
        socket.active = false;
        if (hubUrl === "") {
            lookUpHubUrl();
        } else {
            socket.url = hubUrl;
            socket.active = true;
        }
    }

    function channelFor(channelName) {
        if (!listChannels.hasOwnProperty(channelName)) {
            Tools.logInfo("[WS] no channel yet so we create one");
            listChannels[channelName] = PushChannel.create(channelName);
        }
        return listChannels[channelName];
    }

    function subscribe(channelName, callback) {
        var channel = channelFor(channelName);
        channel.subscribeCallback = callback === undefined ? null : callback;
        channel.subscribed = true;
        sendWithSequence({ type: "hubSubscribe", channel: channelName }, channel.subscribeCallback);
    }

    function unsubscribe(channelName) {
        delete listChannels[channelName];
        sendWithSequence({ type: "hubUnsubscribe", channel: channelName }, null);
    }

    function eventBind(channelName, eventName, callback) {
        channelFor(channelName).on(eventName, callback);
    }

    function sendMessage(frame) {
        var text = JSON.stringify(frame);
        Tools.logInfo("[WS] Sending message : " + text);
        // Sending on a socket that is not open would only put it in the Error
        // status (even while it connects); the frame is lost either way.
        if (socket.status === HubSocket.Open)
            socket.sendTextMessage(text);
    }

    // `frame` gets "_seq" as its last key.
    function sendWithSequence(frame, callback) {
        var seq = sequenceNumber;
        frame._seq = seq;
        sendMessage(frame);
        websocketCallbackLists[seq] = { originalMessage: frame, callback: callback ? callback : null };
        sequenceNumber = seq + 1;
    }

    function sendHubConnect() {
        var data = currentUserId > 0 ? { id: currentUserId, user: { id: currentUserId } } : null;
        sendWithSequence({ type: "hubConnect", data: data }, d.onHubConnectAnswer);
    }

    function handleMessage(text) {
        Tools.logInfo("[WS]: Received message: " + Tools.shortened(text, Tools.kLogTextLimit));
        var parsed = JSON.parse(text);
        var items = Array.isArray(parsed) ? parsed : [parsed];
        for (var i = 0; i < items.length; ++i) {
            // A callback that throws must not cost the rest of the frame its events.
            try {
                d.handleItem(items[i]);
            } catch (e) {
                Tools.logError("[WS] Error while handling message : "
                               + Tools.shortened(JSON.stringify(items[i]), Tools.kLogTextLimit) + " - " + e);
            }
        }
    }

    function lookUpHubUrl() {
        var request = new ApiClient.APIRequest();
        request.get(websocketsUrlInfo, {
            success: function (answer) {
                var base = answer && typeof answer === "object" ? answer.base_url : undefined;
                if (typeof base !== "string" || base === "") {
                    d.lookUpFailed({ responseObject: answer });
                    return;
                }
                client.hubUrl = "ws:" + base + "/v2/websocket/";
            },
            error: function (failure) {
                d.lookUpFailed({ responseText: failure.responseText, responseObject: failure.responseObject });
            }
        });
    }

    onHubUrlChanged: {
        if (hubUrl !== "")
            Tools.logInfo("[WS] Hub URL now changed to: " + hubUrl + " - Will try to reconnect.");
        else
            Tools.logInfo("[WS] Hub URL now changed to:  - Will try to reconnect.");
        // Never from inside the change itself.
        Qt.callLater(client.forceReconnect);
    }

    QtObject {
        id: d

        property bool connected: false
        property bool recheckUrlWhenSettled: false

        function handleItem(item) {
            if (item === null || typeof item !== "object") {
                Tools.logError("[WS] Error: unexpected message : " + JSON.stringify(item));
                return;
            }
            if (item.type === "callback") {
                if (!item.hasOwnProperty("seq")) {
                    Tools.logError("[WS] Error: got a message of type callback with no sequence number : "
                                   + JSON.stringify(item));
                    return;
                }
                var entry = client.websocketCallbackLists[item.seq];
                if (!entry || !entry.callback) {
                    var text = "[WS] Error: We don't have a callback for this sequence number : " + JSON.stringify(item);
                    if (entry && entry.originalMessage)
                        text += "\n   Original message: " + JSON.stringify(entry.originalMessage);
                    Tools.logError(text);
                } else {
                    entry.callback(item, entry.originalMessage.channel);
                }
                if (typeof item.seq === "number" && item.seq >= 0 && item.seq < client.sequenceNumber)
                    client.websocketCallbackLists[item.seq] = {};
                return;
            }
            var channel = client.listChannels.hasOwnProperty(item.channel) ? client.listChannels[item.channel] : null;
            if (!channel) {
                Tools.logWarn("Unable to find Websocket channel: " + item.channel);
                return;
            }
            channel.triggerEvent(item.type, item.data);
        }

        function onHubConnectAnswer(message) {
            Tools.logInfo("[WS] Got callback for 'hubConnect'");
            var id = message && message.data && message.data.id !== undefined && message.data.id !== null
                    ? String(message.data.id) : "";
            client.socketId = id;
            if (id === "")
                Tools.logError("[WS] Error: no socket id in 'hubConnect' callback message");
        }

        function lookUpFailed(failure) {
            if (client.rootWindow && typeof client.rootWindow.sendAnalytics === "function")
                client.rootWindow.sendAnalytics("dev_err_tracking", "api_get_websocketsUrl", "failed");
            Tools.logError("[WS] Error getting the websockets URL:" + JSON.stringify(failure));
            lookUpTimer.restart();
        }

        function opened() {
            Tools.logInfo("[WS]: Open");
            client.reconnectCurrentTry = 0;
            client.sendHubConnect();
            for (var name in client.listChannels) {
                var channel = client.listChannels[name];
                Tools.logInfo("[WS] Channel '" + name + "' - Resubscribing");
                client.subscribe(name, channel.subscribeCallback);
            }
        }

        function closed() {
            Tools.logInfo("[WS]: Closed");
            if (socket.active) {
                Tools.logInfo("[WS]: This closing was not expected, trying to reconnect to " + socket.url);
                if (!reconnectTimer.running) {
                    reconnectTimer.interval = client.reconnectIntervalFor(client.reconnectCurrentTry);
                    reconnectTimer.start();
                }
            }
        }

        // A connect under way has ended: an address that changed meanwhile is tried now.
        function settled() {
            if (!recheckUrlWhenSettled)
                return;
            recheckUrlWhenSettled = false;
            if (String(socket.url) !== client.hubUrl)
                Qt.callLater(client.forceReconnect);
        }
    }

    HubSocket {
        id: socket
        active: false

        onTextMessageReceived: client.handleMessage(message)
        onStatusChanged: {
            d.connected = status === HubSocket.Open;
            switch (status) {
            case HubSocket.Error:
                Tools.logInfo("[WS]: Error: " + errorString);
                break;
            case HubSocket.Open:
                d.opened();
                d.settled();
                break;
            case HubSocket.Closed:
                d.closed();
                d.settled();
                break;
            }
        }
    }

    Timer {
        id: heartbeatTimer
        interval: client.kHeartbeatMs
        repeat: true
        running: true
        onTriggered: client.sendMessage({ type: "hubHeartbeat" })
    }

    Timer {
        id: reconnectTimer
        repeat: false
        onTriggered: {
            Tools.logInfo("[WS] Timer reconnect triggered after " + interval / 1000 + " seconds");
            client.reconnectCurrentTry += 1;
            if (client.reconnectCurrentTry >= client.kNewLookupAfterTries) {
                Tools.logInfo("[WS] 10th retry, asking for a new Hub URL");
                client.reconnectCurrentTry = 0;
                if (client.hubUrl === "")
                    client.forceReconnect();
                else
                    client.hubUrl = "";
            } else {
                client.forceReconnect();
            }
        }
    }

    Timer {
        id: lookUpTimer
        interval: client.kHubLookupRetryMs
        repeat: false
        onTriggered: {
            Tools.logInfo("[WS] Timer to get Hub URL  triggered");
            client.lookUpHubUrl();
        }
    }
}
