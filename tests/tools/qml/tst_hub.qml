import QtQuick 2.15
import QtTest 1.15
import QtWebSockets 1.15
import "config.js" as Config

// The push hub of the stand-in as the application's QML WebSocket meets it.
TestCase {
    id: testCase
    name: "StandinHub"

    property var received: []
    property var statuses: []

    WebSocket {
        id: socket
        onTextMessageReceived: testCase.received.push(message)
        onStatusChanged: testCase.statuses.push(status)
    }

    function control(method, path, body) {
        var request = new XMLHttpRequest();
        var done = false;
        request.onreadystatechange = function() {
            if (request.readyState === XMLHttpRequest.DONE)
                done = true;
        };
        request.open(method, Config.controlUrl + path);
        request.setRequestHeader("Content-Type", "application/json");
        request.send(body === undefined ? "" : JSON.stringify(body));
        tryVerify(function() { return done; }, 30000, "control " + path);
        compare(request.status, 200, request.responseText);
        return JSON.parse(request.responseText);
    }

    // The next frame, parsed; frames are taken in arrival order.
    function nextFrame() {
        tryVerify(function() { return received.length > 0; }, 30000, "a frame from the hub");
        return JSON.parse(received.shift());
    }

    function open() {
        received = [];
        statuses = [];
        socket.url = Config.hubUrl;
        socket.active = true;
        tryCompare(socket, "status", WebSocket.Open, 30000);
    }

    function cleanup() {
        socket.active = false;
        tryVerify(function() { return socket.status === WebSocket.Closed || socket.status === WebSocket.Error; }, 30000);
        control("POST", "/hub/refuse", {refuse: false});
    }

    function test_1_connect_subscribe_and_event() {
        open();
        socket.sendTextMessage(JSON.stringify({type: "hubConnect", data: {id: 1, user: {id: 1}}, _seq: 0}));
        var connected = nextFrame();
        compare(connected.type, "callback");
        compare(connected.seq, 0);
        verify(connected.data.id.length > 0, "a socket id");

        socket.sendTextMessage(JSON.stringify({type: "hubSubscribe", channel: "production;user;1", _seq: 1}));
        var subscribed = nextFrame();
        compare(subscribed.type, "callback");
        compare(subscribed.seq, 1);
        compare(subscribed.data, true);

        compare(control("POST", "/hub/push", {channel: "production;user;1", event: "action:created",
                                             data: {type: "heart", total: 4}}).delivered, 1);
        var event = nextFrame();
        compare(event.type, "action:created");
        compare(event.channel, "production;user;1");
        compare(event.data.total, 4);

        // Only subscribers get a channel's events.
        compare(control("POST", "/hub/push", {channel: "production;user;2", event: "comment:created",
                                             data: {}}).delivered, 0);
    }

    function test_2_array_frame() {
        open();
        var frame = '[{"type":"callback","seq":7,"data":true},'
                  + '{"type":"listener_count","channel":"production;broadcast;x","data":{"count":3}},'
                  + '{"type":"bandwidth:changed","channel":"production;broadcast;x","data":{"to_bps":64000}}]';
        compare(control("POST", "/hub/push", {raw: frame}).delivered, 1);
        var items = nextFrame();
        verify(Array.isArray(items));
        compare(items.length, 3);
        compare(items[0].type, "callback");
        compare(items[1].data.count, 3);
        compare(items[2].data.to_bps, 64000);
    }

    function test_3_drop_gives_closed() {
        open();
        compare(control("POST", "/hub/drop", {}).dropped, 1);
        tryVerify(function() { return statuses.indexOf(WebSocket.Closed) >= 0; }, 30000, "Closed after a drop");
    }

    function test_4_refuse_gives_closed() {
        control("POST", "/hub/refuse", {refuse: true});
        received = [];
        statuses = [];
        socket.url = Config.hubUrl;
        socket.active = true;
        tryVerify(function() { return statuses.indexOf(WebSocket.Closed) >= 0; }, 30000, "Closed when refused");
        verify(statuses.indexOf(WebSocket.Open) < 0, "never open: " + JSON.stringify(statuses));
    }
}
