import QtQuick 2.15
import "js/apiclient.js" as ApiClient
import "js/tools.js" as Tools

// What the push hub says about the live broadcast: listeners, hearts,
// comments, bandwidth warnings and forced stops.
Item {
    id: statistics

    property bool isBroadcasting: false
    property string bandwith: "high"
    property int listenerCount: 0
    property int nbHearts: 0
    property int nbComments: 0
    property int timeSinceLastCommentNotificationInS: 0
    property string wsBroadcastChannel: ""
    property bool ignoreBandwidthNotifications: false
    property int knownEncoderBps: 0

    readonly property var hub: websocketsManager
    // A comment's notification shows its start only.
    readonly property int kNotificationTextLimit: 300

    Timer {
        id: ignoreTimer
        objectName: "ignoreBandwidthTimer"
        repeat: false
        interval: settings.ignoreBandwidthNotificationInterval * 1000
        onTriggered: statistics.ignoreBandwidthNotifications = false
    }

    Component.onCompleted: {
        if (!hub)
            return;
        hub.bind(settings.websocketsChannelUser, "action:created", onActionCreated);
        hub.bind(settings.websocketsChannelUser, "comment:created", onCommentCreated);
    }

    onIsBroadcastingChanged: {
        nbHearts = 0;
        nbComments = 0;
        listenerCount = 0;
        timeSinceLastCommentNotificationInS = 0;
        if (isBroadcasting) {
            fetchInitialCounts();
            if (!hub)
                return;
            wsBroadcastChannel = settings.websocketsChannelPrefix + "broadcast;" + rootWindow.currentBroadcastUid;
            hub.subscribe(wsBroadcastChannel, function () {
                Tools.logInfo("Subscribed to the broadcast channel");
            });
            hub.bind(wsBroadcastChannel, "listener_count", onListenerCount);
            hub.bind(wsBroadcastChannel, "bandwidth:changed", onBandwidthChanged);
            hub.bind(wsBroadcastChannel, "broadcast:stop", onBroadcastStop);
        } else if (wsBroadcastChannel !== "") {
            if (hub)
                hub.unsubscribe(wsBroadcastChannel);
            wsBroadcastChannel = "";
        }
    }

    function fetchInitialCounts() {
        var uid = rootWindow.currentBroadcastUid;
        if (!uid) {
            Tools.logError("I just went live but currentBroadcastUid is not set.");
            return;
        }
        var request = new ApiClient.APIRequest();
        request.get(settings.apiHost + "/broadcasts/" + uid, {
            success: function (reply) {
                if (!reply || typeof reply !== "object")
                    return;
                var hearts = Number(reply.heart_count);
                var comments = Number(reply.comment_count);
                if (hearts > statistics.nbHearts)
                    statistics.nbHearts = hearts;
                if (comments > statistics.nbComments)
                    statistics.nbComments = comments;
            },
            error: function () {
                rootWindow.sendAnalytics("dev_err_tracking", "get_broadcast_info", "failed");
            }
        });
    }

    function onListenerCount(data) {
        if (!isBroadcasting || !data)
            return;
        var count = Number(data.count);
        if (count >= 0)
            listenerCount = count;
    }

    function onActionCreated(data) {
        if (!data || data.type !== "heart")
            return;
        var total = Number(data.total);
        // The service's total is one behind the heart that was just given.
        nbHearts = total > nbHearts ? total + 1 : nbHearts + 1;
        settings.heartsReceivedInThisSession += 1;
    }

    function onCommentCreated(comment) {
        Tools.logInfo("[WS] Got comment : " + Tools.shortened(JSON.stringify(comment), Tools.kLogTextLimit));
        nbComments += 1;
        settings.chatMessagesReceivedInThisSession += 1;
        if (settings.disableCommentNotification || !comment)
            return;
        var now = Math.floor(Date.now() / 1000);
        if (now - timeSinceLastCommentNotificationInS < settings.commentNotificationThrottleInS)
            return;
        timeSinceLastCommentNotificationInS = now;
        var message = Tools.shortened(comment.name + ": " + comment.content, kNotificationTextLimit);
        if (comment.image_url)
            WindowQML.showNotificationWithImage("New message", message, "comment", comment.image_url);
        else
            WindowQML.showNotification("New message", message, "comment");
    }

    function onBroadcastStop(data) {
        var title = "This broadcast has been stopped";
        var message = "Alert";
        var button = "Got it";
        if (data && data.alert) {
            if (data.alert.title !== undefined)
                title = String(data.alert.title);
            if (data.alert.content !== undefined)
                message = String(data.alert.content);
            if (data.alert.button)
                button = String(data.alert.button);
        }
        rootWindow.forceStopBroadcast(title, message, button);
    }

    function onBandwidthChanged(data) {
        if (!data || data.to_bps === undefined || data.to_bps === null)
            return;
        var bitrate = knownEncoderBps !== 0 ? knownEncoderBps : 1;
        var percentage = Math.round(Number(data.to_bps) / bitrate * 100);
        if (ignoreBandwidthNotifications)
            return;
        var level = percentage >= 90 ? "high" : (percentage >= 65 ? "medium" : "low");
        rootWindow.sendAnalytics("broadcast", "bandwith_changed", level, percentage);
        var previous = bandwith;
        bandwith = level;
        if (level === previous)
            return;
        if (level === "high")
            rootWindow.displayStatusMessage("info", "Your bandwidth has now recovered", true);
        else if (level === "medium")
            rootWindow.displayStatusMessage("error", "Your bandwidth is " + (previous === "low" ? "improving but low" : "low"), true);
        else
            rootWindow.displayStatusMessage("error", "Your bandwidth is very low", true);
    }

    Connections {
        target: rootWindow
        function onUpdateEncoderBps(encoderBps) {
            if (encoderBps > statistics.knownEncoderBps) {
                statistics.ignoreBandwidthNotifications = true;
                ignoreTimer.restart();
            } else {
                statistics.ignoreBandwidthNotifications = false;
                ignoreTimer.stop();
            }
            statistics.knownEncoderBps = encoderBps;
        }
    }
}
