import QtQuick 2.15
import QtTest 1.15
import "../../../src/views/Models"
import "../../../src/views/js/apiclient.js" as ApiClient

// A test case with a push-hub manager of its own (made anew for each test)
// inside a root window that has what the manager uses, against the stand-in's
// real hub and look-up.
TestCase {
    id: testCase

    // Generous: the hub and the look-up answer while other tests load the machine.
    readonly property int watchdogMs: 30000
    readonly property int userId: 1

    property var manager: null
    property var analyticsSent: []
    property var crowd: []
    property int logSince: 0

    property alias rootWindow: rootWindowItem

    Item {
        id: rootWindowItem
        signal initialized()
        signal login()
        signal logout(int oldUserId)
        property var currentUser: null
        property QtObject settings: QtObject {
            property string websocketsChannelPresence: rootWindowItem.currentUser
                ? OndeloSettings.getWsChannelPresence() + rootWindowItem.currentUser.userId : ""
            property string websocketsChannelUser: rootWindowItem.currentUser
                ? OndeloSettings.getWsChannelPrefix() + "user;" + rootWindowItem.currentUser.userId : ""
        }
        function sendAnalytics(category, name, label) {
            testCase.analyticsSent.push([category, name, label]);
        }
    }

    Component {
        id: managerComponent
        WebsocketsManager {
            client.websocketsUrlInfo: standin.hubInfo
            onCrowdReset: testCase.crowd.push({ reset: true })
            onCrowdMemberAdded: testCase.crowd.push({ added: user })
            onCrowdMemberRemoved: testCase.crowd.push({ removed: user })
        }
    }

    function init() {
        ApiClient.setAppVersion(OndeloSettings.getVersionString());
        control("POST", "/hub/refuse", { refuse: false });
        standin.clearScripts();
        testLog.begin();
        analyticsSent = [];
        crowd = [];
        rootWindowItem.currentUser = null;
        logSince = standin.logPosition();
        manager = managerComponent.createObject(testCase, { rootWindow: rootWindowItem });
        verify(manager !== null);
    }

    function cleanup() {
        if (manager)
            manager.destroy();
        manager = null;
        wait(0);
    }

    function signIn() {
        rootWindowItem.currentUser = { userId: testCase.userId };
        rootWindowItem.login();
    }

    function signOut() {
        var old = rootWindowItem.currentUser ? rootWindowItem.currentUser.userId : 0;
        rootWindowItem.currentUser = null;
        rootWindowItem.logout(old);
    }

    function control(method, path, body) {
        var answer = standin.control(method, path, body);
        compare(answer.status, 200, method + " " + path + ": " + JSON.stringify(answer.body));
        return answer.body;
    }

    // The hub's log since this test began: {direction, socket_id, frame, ...}.
    function hubEntries() {
        return standin.entries(logSince, "hub");
    }

    // Text frames the hub received on connection `socketId` ("" for any), heartbeats left out.
    function framesIn(socketId) {
        return hubEntries().filter(function (e) {
            return e.direction === "in" && e.frame !== undefined && (socketId === "" || e.socket_id === socketId)
                    && e.frame.indexOf("hubHeartbeat") < 0;
        }).map(function (e) { return e.frame; });
    }

    function opens() {
        return hubEntries().filter(function (e) { return e.direction === "open"; });
    }

    function waitConnected() {
        tryVerify(function () { return manager.connected && manager.socketId !== ""; }, watchdogMs,
                  "connected to the hub with a socket id\n" + loggedLines());
    }

    // Waits until the hub has received `count` frames on the current connection; returns them.
    function waitFrames(count) {
        var frames = [];
        tryVerify(function () {
            frames = framesIn(manager.socketId);
            return frames.length >= count;
        }, watchdogMs, count + " frames on " + manager.socketId + ": " + JSON.stringify(framesIn("")));
        return frames;
    }

    function seqOf(frame) {
        return JSON.parse(frame)._seq;
    }

    // Log lines of `level` ("debug", "warning", "critical") beginning with "[QML] " + text.
    function logged(level, text) {
        return testLog.entries().filter(function (e) {
            return e.level === level && e.message.indexOf("[QML] " + text) === 0;
        }).length;
    }

    function waitLogged(level, text, count) {
        var wanted = count === undefined ? 1 : count;
        tryVerify(function () { return logged(level, text) >= wanted; }, watchdogMs,
                  wanted + " x " + level + " '" + text + "'\n" + loggedLines());
    }

    function loggedLines() {
        return testLog.entries().map(function (e) { return e.level + ": " + e.message; }).join("\n");
    }
}
