import QtQuick 2.15
import QtTest 1.15
import "../../../src/views"
import "../../../src/views/Models"
import "../../../src/views/js/apiclient.js" as ApiClient

// A test case with what the chat, the crowd and the events need of the root
// window: the real push-hub manager, blocked-users list and blocker, a user
// model of the real kind, against the stand-in's web API and hub. Each test
// signs in a fresh account of its own, so comments, blocks and events of one
// test never reach another. Dialogs and the window object's badge and
// notifications are recorded here; the tests answer the dialogs.
TestCase {
    id: testCase

    readonly property int watchdogMs: 30000

    property var owner: null
    property var modals: []
    property var analyticsSent: []
    property var badges: []
    property var notificationsShown: []
    property var urlsOpened: []
    property int logSince: 0
    property int accountSerial: 0

    property alias rootWindow: rootWindow
    property alias settings: settings

    FontLoader { id: avenir; name: "DejaVu Sans" }
    FontLoader { id: avenirHeavy; name: "DejaVu Sans" }
    FontLoader { id: helvetica; name: "DejaVu Sans" }
    FontLoader { id: helveticaBold; name: "DejaVu Sans" }
    FontLoader { id: helveticaMed; name: "DejaVu Sans" }
    FontLoader { id: lucida; name: "DejaVu Sans" }
    FontLoader { id: dinPro; name: "DejaVu Sans" }
    FontLoader { id: dinProBold; name: "DejaVu Sans" }

    Item { id: tooltipWindow; function requestShow() {} function requestHide() {} function dismiss() {} }

    QtObject {
        id: windowRecorder
        function setBadgeLabel(text) { testCase.badges.push(text); }
        function showNotification(title, message, type) { testCase.notificationsShown.push([title, message, type]); }
        function openURLInBrowser(url) { testCase.urlsOpened.push(url); }
    }
    property alias windowRecorder: windowRecorder
    property alias chatComponent: chatComponent
    property alias websocketsManager: websocketsManager
    property alias blockedUsers: blockedUsers
    property alias userBlocker: userBlocker
    property alias crowdComponent: crowdComponent
    property alias tabComponent: tabComponent
    property alias notificationsComponent: notificationsComponent

    Item {
        id: rootWindow
        signal initialized()
        signal login()
        signal logout(string oldUserId)
        signal commentDeleteRequired(int commentId)
        signal commentDeleted(int commentId)

        property var session: null
        readonly property var currentUser: session ? session.user : null
        property bool isBroadcasting: false
        property string currentBroadcastTitle: ""
        property var mainView: null
        property alias websocketsManager: websocketsManager
        property alias blockedUsers: blockedUsers
        property alias userBlocker: userBlocker
        property alias settings: settings

        QtObject {
            id: settings
            readonly property real sizeScaling: 1
            readonly property real imgScaling: 1
            readonly property string apiHost: standin.api
            readonly property string loginHost: standin.login
            readonly property string appVersion: OndeloSettings.getVersionString()
            readonly property string websocketsChannelPrefix: OndeloSettings.getWsChannelPrefix()
            readonly property string websocketsChannelPresence: rootWindow.currentUser
                ? OndeloSettings.getWsChannelPresence() + rootWindow.currentUser.userId : ""
            readonly property string websocketsChannelUser: rootWindow.currentUser
                ? OndeloSettings.getWsChannelPrefix() + "user;" + rootWindow.currentUser.userId : ""
            property bool showEventReminders: true
            property int chatMessagesPostedInThisSession: 0
        }

        function sendAnalytics(category, name, label, value) {
            testCase.analyticsSent.push(value === undefined ? [category, name, label] : [category, name, label, value]);
        }
        function createModal(params, signals) {
            testCase.modals.push({ params: params, signals: signals });
            return true;
        }

        WebsocketsManager {
            id: websocketsManager
            rootWindow: rootWindow
            client.websocketsUrlInfo: standin.hubInfo
        }
        BlockedUsers { id: blockedUsers }
        UserBlocker {
            id: userBlocker
            rootWindow: rootWindow
            blockedUsers: blockedUsers
        }
    }

    Component { id: sessionComponent; Session {} }
    Component {
        id: chatComponent
        ChatWindow { windowObject: testCase.windowRecorder }
    }
    Component {
        id: crowdComponent
        Crowd {
            blockedUsers: rootWindow.blockedUsers
            currentUserId: rootWindow.currentUser ? rootWindow.currentUser.userId : 0
        }
    }
    Component {
        id: tabComponent
        TabListeners { width: 160; height: 400 }
    }
    Component {
        id: notificationsComponent
        EventNotifications { windowObject: testCase.windowRecorder }
    }

    // Derived tests that have an init() or cleanup() of their own call these first.
    function init() {
        beginTest();
    }

    function cleanup() {
        endTest();
    }

    function beginTest() {
        ApiClient.setAppVersion(OndeloSettings.getVersionString());
        ApiClient.setRootWindow(rootWindow);
        standin.clearScripts();
        testLog.begin();
        modals = [];
        analyticsSent = [];
        badges = [];
        notificationsShown = [];
        urlsOpened = [];
        settings.showEventReminders = true;
        rootWindow.isBroadcasting = false;
        rootWindow.currentBroadcastTitle = "";
        logSince = standin.logPosition();
    }

    function endTest() {
        if (rootWindow.session)
            signOut();
        wait(0);
    }

    function control(method, path, body) {
        var answer = standin.control(method, path, body);
        verify(answer.status >= 200 && answer.status < 300, method + " " + path + ": " + JSON.stringify(answer.body));
        return answer.body;
    }

    // A new account; its "/app" user object as the root window would get it.
    function newAccount(prefix) {
        accountSerial += 1;
        var name = prefix + accountSerial + "x" + Math.floor(Math.random() * 1e6);
        return control("POST", "/accounts", { username: name, password: "secret-pw" });
    }

    // Signs a fresh owner in as the root window does: the session, the user
    // filled from "/app", the blocked users, then login().
    function signIn() {
        var account = newAccount("owner");
        var token = standin.issueToken(account.id);
        ApiClient.setAuthToken(token);
        var me = null;
        var request = new ApiClient.APIRequest();
        request.get(standin.api + "/app", {
            enableOndeloHeaderOnGet: true,
            success: function (answer) { me = answer.me; },
            error: function (failure) { me = false; }
        });
        tryVerify(function () { return me !== null; }, watchdogMs, "the /app answer");
        verify(me, "signed in as " + account.username);
        var session = sessionComponent.createObject(rootWindow, { authToken: token });
        session.createUser(rootWindow);
        rootWindow.session = session;
        session.user.update(me);
        blockedUsers.replaceAll(me.blocked_users);
        rootWindow.initialized();
        rootWindow.login();
        owner = me;
        waitHub();
        return me;
    }

    function signOut() {
        var old = rootWindow.session;
        rootWindow.session = null;
        rootWindow.logout(String(owner ? owner.id : ""));
        blockedUsers.removeAll();
        if (old) {
            old.user.destroy();
            old.destroy();
        }
    }

    // Connected and the user channel subscribed on the current connection.
    function waitHub() {
        tryVerify(function () { return websocketsManager.connected && websocketsManager.socketId !== ""; }, watchdogMs,
                  "connected to the hub\n" + loggedLines());
        waitLogged("debug", "[WS] 'hubSubscribe' to '" + settings.websocketsChannelUser + "' succeeded");
    }

    function answerModal(index, button) {
        verify(index < modals.length, "dialog " + index + " of " + modals.length);
        modals[index].signals.clicked(button);
    }

    function requests(method, pathPattern) {
        return standin.entries(logSince, "request").filter(function (e) {
            return e.listener === "api" && e.method === method && pathPattern.test(e.path);
        });
    }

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
