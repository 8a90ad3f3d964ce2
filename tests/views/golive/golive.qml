import QtQuick 2.15
import QtQuick.Window 2.15
import "qrc:/"
import "qrc:/Components"
import "qrc:/Models"
import "qrc:/js/apiclient.js" as ApiClient

// golive.qml API_HOST TOKEN COMMAND_FILE
// The go-live control and the broadcast status with the real window object
// and engine behind them, under a root that offers what the main window
// offers them: settings, dialogs, analytics, the per-user keys. A title field
// and a category list stand in for the details panel.
// The test drives it through COMMAND_FILE: each line {"id": n, "js": code}
// runs once as a function of `scene` (this root), then "done" is reported
// with the value it returned. Every call the scene makes on the window
// object, dialog and analytics event is reported as it happens.
Item {
    id: rootWindow

    property bool isBroadcasting: false
    property string currentBroadcastUid: ""
    property string currentBroadcastTitle: ""
    // As the main window has it.
    readonly property bool isOnAir: isBroadcasting || currentBroadcastUid !== ""
    property var currentUser: user
    readonly property bool isLoggedIn: currentUser !== null
    // The signed-in user, for a case that signs them out and in again.
    property alias demoUser: user
    // A second go-live control a case makes and destroys, as a sign-out
    // unloads the view with the control.
    property var extraControl: null
    property var modals: []
    property int commandsDone: 0
    property var windowZavorivi: QtObject {
        function selectNewestBroadcast() { rootWindow.report("call", { name: "selectNewestBroadcast", args: [] }) }
    }

    property alias control: control
    property alias clock: clock
    property alias statusBar: statusBar
    property alias statusReconnecting: statusReconnecting
    property alias indicator: indicator
    property alias qualityButton: qualityButton
    property alias inputTitle: inputTitle
    property alias listCategories: listCategories
    property alias settings: settings
    property alias encoderSettings: encoderSettings
    property alias broadcastStops: broadcastStops

    signal initialized()
    signal buttonBroadcastClicked()
    signal displayStatusMessage(string type, string message, bool displayNotif)
    signal updateEncoderOptions()
    signal updateEncoderBps(int encoderBps)
    signal startBroadcastingFailed()
    signal forceStopBroadcast(string alertTitle, string alertMessage, string alertButtonText)
    signal showZavorivi()
    signal insertZavoriviItem(string uid)
    signal invalidSession()

    width: 800
    height: 400

    function report(event, fields) {
        fields.event = event;
        console.log("OD-TEST " + JSON.stringify(fields));
    }

    User { id: user; userId: 1; username: "demo" }

    QtObject {
        id: settings
        property string defaultTitle: "demo on Ondelo"
        property string audioQuality: 'sq'
        property string encoderType: 'aacfdk'
        property var encoderOptions: null
        property string staticEncoderType: ''
        property var staticEncoderOptions: null
        property real sizeScaling: 1
        property real imgScaling: 1
        property string apiHost: Qt.application.arguments[2]
        property string loginHost: Qt.application.arguments[2]
        property string appVersion: "31.5"
    }

    function userKey(name) {
        return "ONDELO_USER_DATA/" + user.userId + "/" + name;
    }
    function userSetting(name, defaultValue) {
        return WindowQML.settingsGet(userKey(name), defaultValue);
    }
    function setUserSetting(name, value) {
        WindowQML.settingsSet(userKey(name), value);
    }

    function createModal(params, signals) {
        var component = Qt.createComponent("qrc:/Components/ModalWindow.qml");
        var modal = component.createObject(rootWindow, params);
        if (modal === null) {
            report("modalFailed", { error: component.errorString() });
            return false;
        }
        for (var name in signals)
            modal[name].connect(signals[name]);
        var buttons = [];
        for (var i = 0; i < modal.buttonsInfo.length; ++i)
            buttons.push(modal.buttonsInfo[i].text);
        modals.push(modal);
        report("modal", { textMain: modal.textMain, textDetails: modal.textDetails, buttons: buttons });
        return true;
    }
    function createModalError(title, details) {
        return createModal({ textMain: title, textDetails: details }, {});
    }
    // Answers the oldest dialog still open, as a press of button i does (-1:
    // the close icon or Escape).
    function answerModal(button) {
        var modal = modals.shift();
        if (!modal)
            return false;
        modal.report(button);
        return true;
    }
    function openModals() {
        return modals.length;
    }
    function makeExtraControl() {
        var component = Qt.createComponent("qrc:/ButtonStartBroadcast.qml");
        extraControl = component.createObject(rootWindow, { titleInput: inputTitle, categoryList: listCategories });
        if (extraControl === null)
            report("controlFailed", { error: component.errorString() });
        return extraControl;
    }
    function sendAnalytics(category, name, label, value) {
        report("analytics", { category: category, name: name, label: label });
    }

    ToolTipWindow { id: tooltipWindow }

    TextInput { id: inputTitle; objectName: "inputTitle"; width: 200; height: 20 }
    Item {
        id: listCategories
        property int currentId: -1
        function getCurrentCategory() { return currentId; }
        function getCategoryName(id) { return id === 7 ? "Talk" : (id === 36 ? "Eclectic" : "Eclectic"); }
    }

    ButtonStartBroadcast { id: control; titleInput: inputTitle; categoryList: listCategories }
    Clock { id: clock }
    StatusBar { id: statusBar; y: 40 }
    StatusReconnecting { id: statusReconnecting; y: 40 }
    LiveStatusBroadcastIndicator { id: indicator; y: 100 }
    EncoderSettings { id: encoderSettings }
    BroadcastStops { id: broadcastStops }
    ButtonAudioQuality { id: qualityButton; y: 150 }

    Connections {
        target: WindowQML
        function onSetEncoderType(type) { report("call", { name: "setEncoderType", args: [type] }) }
        function onSetEncoderOptions(options) { report("call", { name: "setEncoderOptions", args: [options] }) }
        function onStartBroadcast(uid, title, categoryName, host, port, mount) {
            report("call", { name: "startBroadcast", args: [uid, title, categoryName, host, port, mount] })
        }
        function onStartBroadcastExtraParams(uid, title, categoryName, host, port, mount, bitrate, quality) {
            report("call", { name: "startBroadcastExtraParams",
                             args: [uid, title, categoryName, host, port, mount, bitrate, quality] })
        }
        function onBeginProtectedSession() { report("call", { name: "beginProtectedSession", args: [] }) }
        function onEndProtectedSession() { report("call", { name: "endProtectedSession", args: [] }) }
        function onStopBroadcast() { report("call", { name: "stopBroadcast", args: [] }) }
        function onMarkAllBroadcastsAsFinished() { report("call", { name: "markAllBroadcastsAsFinished", args: [] }) }
        function onShowNotification(title, message, type) {
            report("call", { name: "showNotification", args: [title, message, type] })
        }
        function onBroadcastAttempted(success, reconnecting) {
            report("engine", { name: "broadcastAttempted", args: [success, reconnecting] })
        }
        function onBroadcastStopped(uid) { report("engine", { name: "broadcastStopped", args: [uid] }) }
        function onConnectionStatusChanged(status, seconds) {
            report("engine", { name: "connectionStatusChanged", args: [status, seconds] })
        }
    }
    Connections {
        target: rootWindow
        function onUpdateEncoderBps(bps) { report("call", { name: "updateEncoderBps", args: [bps] }) }
        function onStartBroadcastingFailed() { report("call", { name: "startBroadcastingFailed", args: [] }) }
        function onInsertZavoriviItem(uid) { report("call", { name: "insertZavoriviItem", args: [uid] }) }
        function onShowZavorivi() { report("call", { name: "showZavorivi", args: [] }) }
        function onIsBroadcastingChanged() { report("state", { isBroadcasting: isBroadcasting }) }
        function onInvalidSession() { report("invalidSession", {}) }
    }

    function runCommands(text) {
        // The last piece is a line still being written (or nothing).
        var lines = text.split("\n");
        for (var i = commandsDone; i < lines.length - 1; ++i) {
            var command = JSON.parse(lines[i]);
            commandsDone = i + 1;
            var result;
            try {
                result = (new Function("scene", "WindowQML", command.js))(rootWindow, WindowQML);
            } catch (error) {
                report("done", { id: command.id, error: String(error) });
                continue;
            }
            report("done", { id: command.id, result: result === undefined ? null : result });
        }
    }

    Timer {
        interval: 100
        repeat: true
        running: true
        onTriggered: {
            var request = new XMLHttpRequest();
            request.onreadystatechange = function () {
                if (request.readyState === XMLHttpRequest.DONE)
                    rootWindow.runCommands(request.responseText);
            };
            request.open("GET", "file://" + Qt.application.arguments[4]);
            request.send();
        }
    }

    Component.onCompleted: {
        ApiClient.setAppVersion("31.5");
        ApiClient.setAuthToken(Qt.application.arguments[3]);
        ApiClient.setRootWindow(rootWindow);
        WindowQML.setCurrentUserID("1");
        report("completion", {});
    }
}
