import QtQuick 2.15
import QtTest 1.15
import ".."

// The hub goes away without a close frame and then refuses connections: the
// client waits 1, 1, 1, 5, 5, 5, 10, 10, 10 s with a reconnection after each,
// then 10 s more and a new look-up of the hub, and is connected again with
// its channels subscribed and its sequence numbers still growing. Heartbeats
// go out every 20 s all along, also while offline.
HubTestCase {
    name: "HubReconnection"

    readonly property string timerLine: "[WS] Timer reconnect triggered after "
    readonly property string heartbeatLine: "[WS] Sending message : {\"type\":\"hubHeartbeat\"}"

    function waits() {
        return testLog.entries().filter(function (e) {
            return e.message.indexOf("[QML] " + timerLine) === 0;
        }).map(function (e) {
            return Number(/after (\d+(?:\.\d+)?) seconds/.exec(e.message)[1]);
        });
    }

    function lookups() {
        return standin.entries(logSince, "request").filter(function (e) { return e.listener === "hubinfo"; }).length;
    }

    function test_drop_then_refuse() {
        rootWindow.initialized();
        signIn();
        waitConnected();
        var before = waitFrames(3);
        waitLogged("debug", "[WS] 'hubSubscribe' to 'production;user;1' succeeded");
        var firstSocket = manager.socketId;
        var lookupsBefore = lookups();
        var seqBefore = manager.client.sequenceNumber;

        control("POST", "/hub/refuse", { refuse: true });
        compare(control("POST", "/hub/drop", {}).dropped, 1);
        waitLogged("debug", "[WS]: This closing was not expected, trying to reconnect to " + standin.hub);
        tryVerify(function () { return !manager.connected; }, watchdogMs);

        // Nine reconnections are refused (1+1+1+5+5+5+10+10+10 s), then the hub admits again.
        tryVerify(function () { return waits().length >= 9; }, 90000, "nine reconnections\n" + loggedLines());
        compare(waits(), [1, 1, 1, 5, 5, 5, 10, 10, 10]);
        compare(lookups(), lookupsBefore, "no look-up before the tenth wait");
        control("POST", "/hub/refuse", { refuse: false });
        var refusedOpens = hubEntries().filter(function (e) { return e.direction === "refused"; }).length;
        verify(refusedOpens >= 9, "the hub refused " + refusedOpens + " connections");

        // The tenth wait ends with a new look-up; the same address connects again.
        waitLogged("debug", "[WS] 10th retry, asking for a new Hub URL");
        tryVerify(function () { return manager.connected && manager.socketId !== "" && manager.socketId !== firstSocket; },
                  60000, "connected again\n" + loggedLines());
        compare(waits(), [1, 1, 1, 5, 5, 5, 10, 10, 10, 10]);
        compare(lookups(), lookupsBefore + 1);
        compare(manager.client.reconnectCurrentTry, 0);

        var after = waitFrames(3);
        verify(/^\{"type":"hubConnect","data":\{"id":1,"user":\{"id":1\}\},"_seq":\d+\}$/.test(after[0]), after[0]);
        verify(after[1].indexOf('"channel":"presence-production;crowd;1"') > 0, after[1]);
        verify(after[2].indexOf('"channel":"production;user;1"') > 0, after[2]);
        verify(seqOf(after[0]) >= seqBefore, "sequence numbers are never reset");
        compare(logged("debug", "[WS] Channel 'production;user;1' - Resubscribing"), 2, loggedLines());
        waitLogged("debug", "[WS] 'hubSubscribe' to 'production;user;1' succeeded", 2);

        // Events flow on the new connection.
        var hearts = [];
        manager.bind("production;user;1", "comment:created", function (data) { hearts.push(data); });
        compare(control("POST", "/hub/push", { channel: "production;user;1", event: "comment:created",
                                               data: { id: 9 } }).delivered, 1);
        tryVerify(function () { return hearts.length === 1; }, watchdogMs);

        // About a minute has passed: heartbeats went out offline too, and the hub
        // saw them 20 s apart on the connection it had before the drop.
        verify(logged("debug", heartbeatLine) >= 2, loggedLines());
        var spaced = [];
        tryVerify(function () {
            spaced = hubEntries().filter(function (e) { return e.since_last_heartbeat !== undefined; });
            return spaced.length > 0;
        }, 60000, "two heartbeats on one connection");
        spaced.forEach(function (e) {
            verify(e.since_last_heartbeat > 15 && e.since_last_heartbeat < 30, JSON.stringify(e));
        });
        hubEntries().filter(function (e) { return e.frame !== undefined && e.frame.indexOf("hubHeartbeat") >= 0; })
            .forEach(function (e) { compare(e.frame, '{"type":"hubHeartbeat"}'); });
    }
}
