import QtQuick 2.15
import QtTest 1.15
import QtWebSockets 1.15
import ".."

// Frames on the wire, answers, channel events and the crowd, against the
// stand-in's hub.
HubTestCase {
    name: "HubFrames"

    readonly property string presenceChannel: "presence-production;crowd;1"
    readonly property string userChannel: "production;user;1"

    function test_first_connection_only_after_initialized() {
        wait(1500);
        compare(opens().length, 0, "no connection before the interface is ready");
        rootWindow.initialized();
        waitConnected();
        waitLogged("debug", "[WS] UI properly initialized, connecting websocket");
        var frames = waitFrames(1);
        compare(frames[0], '{"type":"hubConnect","data":null,"_seq":0}');
        compare(manager.socketId, opens()[0].socket_id);
        waitLogged("debug", "[WS] Got callback for 'hubConnect'");
        compare(logged("debug", "[WS]: This closing was not expected"), 0);
    }

    // Signing in reconnects so that hubConnect names the user, then subscribes
    // the presence channel (no answer callback) and the user channel.
    function test_sign_in_subscribes_user_channels_data() {
        return [
            { tag: "signed in once open", settleFirst: true },
            { tag: "signed in while the hub is looked up", settleFirst: false },
            // The socket is never reopened then: the connection under way
            // sends hubConnect with the user once it opens.
            { tag: "signed in while the socket connects", whileConnecting: true }
        ];
    }

    function test_sign_in_subscribes_user_channels(row) {
        var signedInWhileConnecting = false;
        if (row.whileConnecting) {
            manager.client.socketStatusChanged.connect(function () {
                if (!signedInWhileConnecting && manager.client.socketStatus === WebSocket.Connecting) {
                    signedInWhileConnecting = true;
                    signIn();
                }
            });
        }
        rootWindow.initialized();
        if (row.settleFirst)
            waitConnected();
        if (!row.whileConnecting)
            signIn();
        tryVerify(function () {
            var last = opens();
            return manager.connected && last.length > 0 && manager.socketId === last[last.length - 1].socket_id;
        }, watchdogMs, "connected again\n" + loggedLines());
        var frames = waitFrames(3);
        compare(JSON.stringify(JSON.parse(frames[0]).data), '{"id":1,"user":{"id":1}}');
        verify(/^\{"type":"hubConnect","data":\{"id":1,"user":\{"id":1\}\},"_seq":\d+\}$/.test(frames[0]), frames[0]);
        verify(/^\{"type":"hubSubscribe","channel":"presence-production;crowd;1","_seq":\d+\}$/.test(frames[1]), frames[1]);
        verify(/^\{"type":"hubSubscribe","channel":"production;user;1","_seq":\d+\}$/.test(frames[2]), frames[2]);
        verify(seqOf(frames[0]) < seqOf(frames[1]) && seqOf(frames[1]) < seqOf(frames[2]));
        compare(manager.listUserChannels, [presenceChannel, userChannel]);
        waitLogged("debug", "[WS] 'hubSubscribe' to '" + userChannel + "' succeeded");
        // The presence subscription is followed by the crowd as it stands.
        tryVerify(function () { return crowd.length > 0 && crowd[0].reset === true; }, watchdogMs);
        compare(logged("critical", "[WS] Error: We don't have a callback"), 1,
                "the presence subscription's answer has no callback\n" + loggedLines());
        compare(logged("debug", "[WS]: This closing was not expected"), 0, loggedLines());
        if (row.whileConnecting) {
            verify(signedInWhileConnecting);
            compare(logged("debug", "[WS] Still connecting, the connection under way will do"), 1, loggedLines());
            compare(opens().length, 1, "one connection only");
        }
    }

    // A hub address that changes while the socket connects is taken up once
    // that connection has ended, without wedging the socket.
    function test_address_changed_while_connecting() {
        var other = standin.hub.replace("127.0.0.1", "localhost");
        var changed = false;
        manager.client.socketStatusChanged.connect(function () {
            if (!changed && manager.client.socketStatus === WebSocket.Connecting) {
                changed = true;
                manager.client.hubUrl = other;
            }
        });
        rootWindow.initialized();
        tryVerify(function () {
            var all = opens();
            return manager.connected && all.length === 2 && manager.socketId === all[1].socket_id;
        }, watchdogMs, "connected to the new address\n" + loggedLines());
        var host = opens()[1].headers.Host || opens()[1].headers.host;
        verify(String(host).indexOf("localhost:") === 0, JSON.stringify(opens()[1].headers));
        verify(logged("debug", "[WS] Still connecting, the connection under way will do") >= 1, loggedLines());
        compare(logged("debug", "[WS] Hub URL now changed to: " + other + " - Will try to reconnect."), 1);
        compare(logged("debug", "[WS]: This closing was not expected"), 0, loggedLines());
    }

    function test_sequence_numbers_grow_across_connections() {
        rootWindow.initialized();
        waitConnected();
        var first = manager.socketId;
        signIn();
        tryVerify(function () { return manager.connected && manager.socketId !== first; }, watchdogMs);
        var frames = waitFrames(3);
        manager.client.forceReconnect();
        var second = manager.socketId;
        tryVerify(function () { return manager.connected && manager.socketId !== second; }, watchdogMs);
        var again = waitFrames(3);
        var all = framesIn("").map(seqOf);
        for (var i = 1; i < all.length; ++i)
            verify(all[i] > all[i - 1], "sequence numbers grow: " + JSON.stringify(all));
        compare(seqOf(again[0]), manager.client.sequenceNumber - 3);
        compare(logged("debug", "[WS]: This closing was not expected"), 0, loggedLines());
    }

    function test_sign_out_unsubscribes() {
        rootWindow.initialized();
        signIn();
        waitConnected();
        waitFrames(3);
        waitLogged("debug", "[WS] 'hubSubscribe' to '" + userChannel + "' succeeded");
        signOut();
        var frames = waitFrames(5);
        verify(/^\{"type":"hubUnsubscribe","channel":"presence-production;crowd;1","_seq":\d+\}$/.test(frames[3]), frames[3]);
        verify(/^\{"type":"hubUnsubscribe","channel":"production;user;1","_seq":\d+\}$/.test(frames[4]), frames[4]);
        compare(manager.listUserChannels, []);
        compare(logged("debug", "[WS] Channel '0' - unsubscribing"), 1);
        compare(logged("debug", "[WS] Channel '1' - unsubscribing"), 1);
        // The hub no longer sends the user's events to this connection.
        compare(control("POST", "/hub/push", { channel: userChannel, event: "action:created",
                                               data: { type: "heart", total: 1 } }).delivered, 0);
    }

    function test_events_reach_bound_callbacks_in_order() {
        var got = [];
        var first = function (data) { got.push("first " + data.n); };
        var second = function (data) { got.push("second " + data.n); };
        rootWindow.initialized();
        signIn();
        manager.bind(userChannel, "comment:created", first);
        manager.bind(userChannel, "comment:created", second);
        manager.bind(userChannel, "comment:created", first);
        compare(logged("critical", "[WS] Trying to bind twice the same channel/event/callback"), 1);
        waitLogged("debug", "[WS] 'hubSubscribe' to '" + userChannel + "' succeeded");
        compare(control("POST", "/hub/push", { channel: userChannel, event: "comment:created", data: { n: 1 } }).delivered, 1);
        tryVerify(function () { return got.length === 2; }, watchdogMs);
        compare(got, ["first 1", "second 1"]);
        waitLogged("debug", "[WS] Channel '" + userChannel + "' - event 'comment:created' - '2' callback(s) found");
    }

    // One frame holding a callback and two events is handled in its order.
    function test_array_frame_in_order() {
        var got = [];
        rootWindow.initialized();
        waitConnected();
        manager.subscribe("production;broadcast;x", function (message, channel) { got.push("answer " + channel); });
        manager.bind("production;broadcast;x", "listener_count", function (data) { got.push("count " + data.count); });
        manager.bind("production;broadcast;x", "bandwidth:changed", function (data) { got.push("bps " + data.to_bps); });
        var seq = manager.client.sequenceNumber - 1;
        tryVerify(function () { return got.length === 1; }, watchdogMs, "the hub's own answer");
        compare(got[0], "answer production;broadcast;x");
        got = [];
        // The hub has answered this sequence number already: its entry was emptied.
        var frame = '[{"type":"callback","seq":' + seq + ',"data":true},'
                + '{"type":"listener_count","channel":"production;broadcast;x","data":{"count":3}},'
                + '{"type":"bandwidth:changed","channel":"production;broadcast;x","data":{"to_bps":64000}}]';
        control("POST", "/hub/push", { raw: frame });
        tryVerify(function () { return got.length === 2; }, watchdogMs, JSON.stringify(got));
        compare(got, ["count 3", "bps 64000"]);
        compare(logged("critical", "[WS] Error: We don't have a callback for this sequence number : "
                                   + '{"type":"callback","seq":' + seq + ',"data":true}'), 1, loggedLines());
    }

    function test_throwing_callback_keeps_the_rest_of_the_frame() {
        var got = [];
        rootWindow.initialized();
        waitConnected();
        manager.bind("production;broadcast;y", "listener_count", function (data) { throw "screen failure"; });
        manager.bind("production;broadcast;y", "bandwidth:changed", function (data) { got.push(data.to_bps); });
        control("POST", "/hub/push", { raw: '[{"type":"listener_count","channel":"production;broadcast;y","data":{"count":1}},'
                                            + '{"type":"bandwidth:changed","channel":"production;broadcast;y","data":{"to_bps":32000}}]' });
        tryVerify(function () { return got.length === 1; }, watchdogMs, loggedLines());
        compare(got[0], 32000);
        compare(logged("critical", "[WS] Error while handling message : {\"type\":\"listener_count\""), 1, loggedLines());
    }

    // Frames the hub should not send: each is logged and skipped, and the
    // next frame is handled as usual.
    function test_unexpected_frames_data() {
        return [
            { tag: "callback without seq", raw: '{"type":"callback","data":true}',
              level: "critical", log: "[WS] Error: got a message of type callback with no sequence number : " },
            { tag: "callback for a number never sent", raw: '{"type":"callback","seq":99999,"data":true}',
              level: "critical", log: "[WS] Error: We don't have a callback for this sequence number : {\"type\":\"callback\",\"seq\":99999,\"data\":true}" },
            { tag: "event of an unknown channel", raw: '{"type":"x","channel":"nowhere","data":{}}',
              level: "warning", log: "Unable to find Websocket channel: nowhere" },
            { tag: "event nobody bound", raw: '{"type":"nothing:bound","channel":"production;user;1","data":{}}',
              level: "critical", log: "[WS] Channel 'production;user;1' - event 'nothing:bound' - No callback" },
            { tag: "action other than a heart", raw: '{"type":"action:created","channel":"production;user;1","data":{"type":"kiss"}}',
              level: "critical", log: "[WS] Got an action:created not handled: {\"type\":\"kiss\"}" },
            { tag: "not JSON", raw: '{"type":', level: "", log: "" }
        ];
    }

    function test_unexpected_frames(row) {
        rootWindow.initialized();
        signIn();
        waitConnected();
        waitLogged("debug", "[WS] 'hubSubscribe' to '" + userChannel + "' succeeded");
        var hearts = [];
        manager.bind(userChannel, "action:created", function (data) {
            if (data.type === "heart")
                hearts.push(data.total);
        });
        control("POST", "/hub/push", { raw: row.raw });
        waitLogged("debug", "[WS]: Received message: " + row.raw);
        if (row.log !== "")
            waitLogged(row.level, row.log);
        control("POST", "/hub/push", { channel: userChannel, event: "action:created", data: { type: "heart", total: 7 } });
        tryVerify(function () { return hearts.length === 1; }, watchdogMs, "the next frame is handled");
        compare(hearts[0], 7);
        verify(manager.connected);
    }

    // A frame above the bound (1 MiB) is refused before it is held: the
    // connection closes and is made anew, and events reach the new one.
    function test_oversized_frame_reconnects_data() {
        return [
            { tag: "a large frame within the bound", pad: 1000 * 1000, refused: false },
            { tag: "2 MiB", pad: 2 * 1024 * 1024, refused: true }
        ];
    }

    function test_oversized_frame_reconnects(row) {
        rootWindow.initialized();
        signIn();
        waitConnected();
        waitLogged("debug", "[WS] 'hubSubscribe' to '" + userChannel + "' succeeded");
        var first = manager.socketId;
        var hearts = [];
        manager.bind(userChannel, "action:created", function (data) {
            if (data.type === "heart")
                hearts.push(data.total);
        });
        control("POST", "/hub/push", { raw: '{"type":"padding","channel":"nowhere","data":"<pad>"}', pad: row.pad });
        if (row.refused) {
            tryVerify(function () { return manager.connected && manager.socketId !== first; }, watchdogMs,
                      "connected anew\n" + loggedLines());
            waitLogged("debug", "[WS]: This closing was not expected");
            verify(testLog.entries().some(function (e) {
                return e.message.indexOf("[HubSocket] closed the connection: a frame or message above 1048576 bytes") === 0;
            }), loggedLines());
            waitLogged("debug", "[WS] 'hubSubscribe' to '" + userChannel + "' succeeded", 2);
        } else {
            waitLogged("debug", "[WS]: Received message: {\"type\":\"padding\"");
        }
        control("POST", "/hub/push", { channel: userChannel, event: "action:created", data: { type: "heart", total: 9 } });
        tryVerify(function () { return hearts.length === 1; }, watchdogMs, "the next event is handled");
        compare(hearts[0], 9);
        compare(manager.socketId === first, !row.refused);
    }

    function test_crowd_from_presence_events() {
        rootWindow.initialized();
        signIn();
        waitConnected();
        tryVerify(function () { return crowd.length > 0; }, watchdogMs, "the crowd after subscribing");
        crowd = [];
        var odd = { id: "m0", user: { id: 0, username: "zero", url: "u", profile_image_url: "p" } };
        var noText = { id: "m6", user: { id: 6, username: 6, url: "u", profile_image_url: "p" } };
        control("POST", "/crowd", { user_id: 1, action: "list", members: [3, odd, 4, noText, { id: "bare" }] });
        tryVerify(function () { return crowd.length === 3; }, watchdogMs, JSON.stringify(crowd));
        verify(crowd[0].reset);
        compare(crowd[1].added.id, 3);
        compare(typeof crowd[1].added.username, "string");
        compare(Object.keys(crowd[1].added), ["id", "username", "url", "profile_image_url"]);
        compare(crowd[2].added.id, 4);
        // (The control call hands the members on with their keys sorted.)
        var dropped = testLog.entries().filter(function (e) {
            return e.level === "warning" && e.message.indexOf("[QML] Unexpected data so can't add to crowd: ") === 0;
        }).map(function (e) { return e.message; });
        compare(dropped.length, 2, loggedLines());
        verify(dropped[0].indexOf('"id":"m0"') > 0 && dropped[1].indexOf('"id":"m6"') > 0, dropped.join("\n"));

        crowd = [];
        control("POST", "/crowd", { user_id: 1, action: "add", members: [{ id: "m5", user: { id: "5", username: "Chiara",
                                                                              url: "x", profile_image_url: "y" } }] });
        tryVerify(function () { return crowd.length === 1; }, watchdogMs);
        compare(crowd[0].added.id, 5);

        crowd = [];
        var leaving = { id: 77, user: { id: 3 } };
        control("POST", "/crowd", { user_id: 1, action: "remove", members: [leaving, 4] });
        tryVerify(function () { return crowd.length === 2; }, watchdogMs);
        compare(crowd[0].removed.id, 77);
        compare(crowd[0].removed.user.id, 3);
        compare(crowd[1].removed.id, "m4");
        waitLogged("debug", "Remove the following '2' users : ");
    }

    // The look-up fails twice, is tried again each second and then connects.
    function test_lookup_retried_every_second() {
        verify(standin.script({ listener: "hubinfo", method: "GET", path: "/sockets/info", status: 503,
                                body: { error: "busy" }, times: 2 }));
        rootWindow.initialized();
        waitConnected();
        compare(logged("critical", "[WS] Error getting the websockets URL:"), 2, loggedLines());
        compare(logged("debug", "[WS] Timer to get Hub URL  triggered"), 2);
        compare(analyticsSent, [["dev_err_tracking", "api_get_websocketsUrl", "failed"],
                                ["dev_err_tracking", "api_get_websocketsUrl", "failed"]]);
        var lookups = standin.entries(logSince, "request").filter(function (e) { return e.listener === "hubinfo"; });
        compare(lookups.length, 3);
        compare(logged("debug", "[WS] Hub URL now changed to: " + standin.hub + " - Will try to reconnect."), 1);
    }

    function test_answer_without_base_url_is_a_failed_lookup() {
        verify(standin.script({ listener: "hubinfo", method: "GET", path: "/sockets/info", status: 200,
                                body: { elsewhere: 1 }, times: 1 }));
        rootWindow.initialized();
        waitConnected();
        compare(logged("critical", "[WS] Error getting the websockets URL:"), 1, loggedLines());
    }
}
