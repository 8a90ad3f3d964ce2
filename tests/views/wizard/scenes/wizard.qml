import QtQuick 2.12
import QtQuick.Window 2.13
import "qrc:/Components"

// wizard.qml SCENARIO [mono]
// The set-up wizard of the bundle over the real window object, playlist and
// engine, with a mixer of the scene's own (it records what the wizard asks
// of it). The scenario presses the wizard's buttons as a user would and the
// scene reports what changed: every slide and state with its texts and
// buttons, the playlist's rows, the window object's memory-recorder
// requests, single-track mode, analytics and the mixer's calls.
// "mono": the default input device has one channel.
Item {
    id: rootWindow
    readonly property string scenario: Qt.application.arguments[2]
    readonly property bool mono: Qt.application.arguments.indexOf("mono") >= 2
    property var tooltipWindow: tip
    property var wizardWindow: null
    property var wizard: wizardWindow ? wizardWindow.wizard : null

    signal setSingleTrackMode(bool isSingleTrackMode)
    onSetSingleTrackMode: {
        Playlist.setSingleTrackMode(isSingleTrackMode);
        report("singleTrackMode", { on: isSingleTrackMode });
    }
    function sendAnalytics(eventCategory, eventName, eventLabel, eventValue) {
        report("analytics", { category: eventCategory, name: eventName, label: eventLabel });
    }

    function report(event, fields) {
        fields.event = event;
        console.log("OD-TEST " + JSON.stringify(fields));
    }

    FontLoader { id: dinPro; source: "qrc:/fonts/dinpro-medium-webfont.ttf" }
    FontLoader { id: dinProBold; source: "qrc:/fonts/DIN-Bold.ttf" }
    FontLoader { id: lucida; name: "Lucida Sans" }
    FontLoader { id: avenir; source: "qrc:/fonts/AvenirLTStd-Medium.otf" }
    FontLoader { id: avenirHeavy; source: "qrc:/fonts/Ondelo-AvenirLTStd-Heavy.ttf" }
    QtObject {
        id: settings
        property real sizeScaling: 1.0
        property real imgScaling: 1.0
    }
    ToolTipWindow { id: tip }

    // ---- The mixer the wizard works on ----

    component Strip: QtObject {
        property string name
        property string type: 'CHANNEL'
        property bool monitoringEnabled: true
        property var connection: null
        signal deviceChosen()
        function connectTo(device, left, right) {
            connection = { device: device, leftChannel: left, rightChannel: right };
            report("mixer", { call: "connectTo", strip: name, device: device.name, left: left, right: right });
        }
        onDeviceChosen: report("mixer", { call: "deviceChosen", strip: name })
    }
    QtObject {
        id: mixer
        property var channels: [micStrip, anyStrip, playlistStrip]
        property var inputDevices: ({
            hasDefaultDevice: true,
            defaultDevice: mono ? { name: "Mono Mic", nameList: "Mono Mic", numberOfChannels: 1 }
                                : { name: "Mic44", nameList: "Mic44", numberOfChannels: 2 },
            devices: []
        })
        property var outputDevices: ({
            hasDefaultDevice: true,
            defaultDevice: { name: "Spk44", nameList: "Spk44", numberOfChannels: 2 },
            devices: []
        })
        property var outputConnection: null
        function handleOutputDeviceSelected(device, left, right) {
            outputConnection = { device: device, deviceName: device.name, leftChannel: left, rightChannel: right };
            report("mixer", { call: "handleOutputDeviceSelected", device: device.name, left: left, right: right });
        }
        function updateMonitoring() {
            report("mixer", { call: "updateMonitoring",
                              monitoring: channels.map(function (strip) { return strip.monitoringEnabled; }) });
        }
        function reloadDevices() {
            report("mixer", { call: "reloadDevices" });
        }
    }
    Strip { id: micStrip; name: 'Mic' }
    Strip { id: anyStrip; name: 'Any Input' }
    Strip { id: playlistStrip; name: 'Playlist'; type: 'PLAYLIST' }

    // ---- What the wizard changes ----

    Connections {
        target: WindowQML
        function onSetUseMemoryRecorder(useMemoryRecorder) {
            report("memoryRecorder", { on: useMemoryRecorder, slide: wizard ? wizard.slideNum : 0 });
        }
        function onSetPlaybackMemoryRecorder() {
            report("memoryPlayback", { slide: wizard.slideNum, state: wizard.slideState });
        }
    }
    Connections {
        target: Playlist
        function onRowsInserted() { reportRows(); }
        function onRowsRemoved() { reportRows(); }
        function onStateChanged() { report("playlistState", { state: Playlist.state }); }
        // A row's tags and length come once read, off the window's thread;
        // reported after every handler of the change has run.
        function onDataChanged() { Qt.callLater(rootWindow.reportRowRead); }
    }
    function reportRowRead() {
        var row0 = Playlist.rowCount() > 0 ? Playlist.getItemInfo(0) : null;
        report("rowRead", { duration: row0 ? row0.duration : 0, test: button("outputTestButton").duration });
    }
    function reportRows() {
        var row0 = Playlist.rowCount() > 0 ? Playlist.getItemInfo(0) : null;
        report("rows", { rows: Playlist.rowCount(), row0: row0 ? row0.basename : "",
                         duration: row0 ? row0.duration : 0 });
    }
    Connections {
        target: wizard
        // Reported once the wizard has settled (its bindings too): a slide
        // change sets the slide and then its state, one report for both.
        function onSlideNumChanged() { rootWindow.stateChanged(); }
        function onSlideStateChanged() { rootWindow.stateChanged(); }
        function onClose() { report("wizardClose", {}); }
    }

    property bool statePending: false
    function stateChanged() {
        statePending = true;
        Qt.callLater(reportState);
    }
    function reportState() {
        statePending = false;
        report("state", snapshot());
    }

    function find(item, name) {
        if (!item)
            return null;
        if (item.objectName === name)
            return item;
        var children = item.children || [];
        for (var i = 0; i < children.length; ++i) {
            var found = find(children[i], name);
            if (found)
                return found;
        }
        return null;
    }
    function item(name) {
        return find(wizardWindow.contentItem, name);
    }
    function shown(found) {
        for (var at = found; at; at = at.parent) {
            if (!at.visible)
                return false;
        }
        return true;
    }
    function button(name) {
        var found = item(name);
        return { shown: shown(found), enabled: found.enabled, text: found.text,
                 running: found.running === true, duration: found.animStartDuration };
    }
    function snapshot() {
        return {
            slide: wizard.slideNum,
            state: wizard.slideState,
            title: item("wizardTitle").text,
            text: item("wizardText").text,
            right: button("wizardRightButton"),
            skip: button("wizardSkipButton"),
            test: button("outputTestButton"),
            record: button("recordButton"),
            playback: button("playbackButton"),
            icon: shown(item("wizardIcon")) ? item("wizardIcon").filename : "",
            field: item("wizardDeviceName").text,
            fieldEnabled: item("wizardDeviceField").enabled,
            rows: Playlist.rowCount()
        };
    }

    // A press where the user would press: refused unless shown and enabled.
    function press(name) {
        var found = item(name);
        if (!shown(found) || !found.enabled) {
            report("refused", { name: name });
            return;
        }
        report("press", { name: name, text: found.text });
        if (typeof found.click === "function")
            found.click();
        else
            found.clicked();
    }

    // ---- Scenarios: steps that each wait for their condition ----

    property var steps: []
    property int stepIndex: 0
    property double stepStarted: 0
    function at(slide, state) {
        return function () { return wizard.slideNum === slide && wizard.slideState === state; };
    }
    function after(ms) {
        return function () { return Date.now() - stepStarted >= ms; };
    }
    function now() {
        return function () { return true; };
    }
    function closeWindow() {
        report("windowClose", { slide: wizard.slideNum, state: wizard.slideState });
        wizardWindow.close();
    }
    function finish() {
        report("done", {});
        Qt.callLater(WindowQML.quitSignalConfirmed);
    }
    function leave() {
        report("next", { slide: wizard.slideNum, state: wizard.slideState });
        wizard.next();
    }

    readonly property var scenarios: ({
        // Every state of every slide through its buttons, each test twice.
        walk: [
            [now(), function () { press("wizardRightButton"); }],
            [at(2, 0), function () { press("outputTestButton"); }],
            [at(2, 2), function () { press("outputTestButton"); }],
            [at(2, 2), function () { press("wizardRightButton"); }],
            [at(3, 0), function () { press("recordButton"); }],
            [at(3, 3), function () { press("recordButton"); }],
            [at(3, 3), function () { press("wizardRightButton"); }],
            [at(4, 0), function () { press("wizardRightButton"); }],
            [after(500), finish]
        ],
        // Slides left while their bars run: the output test playing, the recording.
        leave: [
            [now(), function () { press("wizardRightButton"); }],
            [at(2, 0), function () { press("outputTestButton"); }],
            [at(2, 1), leave],
            [after(4000), function () { press("recordButton"); }],
            [at(3, 1), leave],
            [after(6500), finish]
        ],
        // The slide left during the playback of the recording.
        leavePlayback: [
            [now(), function () { press("wizardRightButton"); }],
            [at(2, 0), function () { press("outputTestButton"); }],
            [at(2, 2), function () { press("wizardRightButton"); }],
            [at(3, 0), function () { press("recordButton"); }],
            [at(3, 2), leave],
            [after(6500), finish]
        ],
        // The window closed from outside while the test sound plays.
        closeOutput: [
            [now(), function () { press("wizardRightButton"); }],
            [at(2, 0), function () { press("outputTestButton"); }],
            [after(1000), closeWindow],
            [after(4000), finish]
        ],
        // ... and while the microphone records.
        closeRecord: [
            [now(), function () { press("wizardRightButton"); }],
            [at(2, 0), function () { press("outputTestButton"); }],
            [at(2, 2), function () { press("wizardRightButton"); }],
            [at(3, 0), function () { press("recordButton"); }],
            [after(1000), closeWindow],
            [after(6500), finish]
        ],
        skip: [
            [now(), function () { press("wizardSkipButton"); }],
            [after(1000), finish]
        ],
        // The output test with no sound-check copy to be had.
        noCopy: [
            [now(), function () { press("wizardRightButton"); }],
            [at(2, 0), function () { press("outputTestButton"); }],
            [after(1500), function () { report("after", snapshot()); }],
            [now(), finish]
        ]
    })

    Timer {
        id: runner
        interval: 50
        repeat: true
        onTriggered: {
            // The scenario goes on once the last change is reported.
            if (rootWindow.stepIndex >= rootWindow.steps.length || rootWindow.statePending)
                return;
            var step = rootWindow.steps[rootWindow.stepIndex];
            if (!step[0]())
                return;
            rootWindow.stepIndex += 1;
            rootWindow.stepStarted = Date.now();
            step[1]();
        }
    }

    Component.onCompleted: {
        var component = Qt.createComponent("qrc:/SetupWizardWindow.qml");
        if (component.status !== Component.Ready) {
            report("error", { error: component.errorString() });
            return;
        }
        wizardWindow = component.createObject(rootWindow, { mixer: mixer });
        wizardWindow.closing.connect(function () {
            report("closing", { slide: wizard.slideNum, state: wizard.slideState, rows: Playlist.rowCount() });
        });
        wizardWindow.showAlone();
        steps = scenarios[scenario];
        report("completion", snapshot());
        stepStarted = Date.now();
        runner.start();
    }
}
