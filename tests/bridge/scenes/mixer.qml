import QtQuick 2.15
import "qrc:/"
import "qrc:/Components"

// mixer.qml SCENARIO: the real mixer in a root of its own that gives what the
// main window gives (rootWindow, settings, fonts, tool tips), signed in as
// "u1". As in the program, the mixer is made once the engine has reported
// its devices (the main view comes after sign-in). Modal dialogs are reported instead of shown. Each scenario is a list
// of steps run in order; a step may wait for a condition (time-out: a
// "timeout" report). Reports: OD-TEST {"event": ...} lines.
Item {
    id: rootWindow
    width: 800
    height: 400

    property string scenario: Qt.application.arguments[2]
    property var currentUser: ({ userId: "u1" })
    property bool isPlaylistVisible: false
    property alias tooltipWindow: tooltipWindowItem
    signal showPlaylist()

    QtObject {
        id: settings
        property real sizeScaling: 1
        property real imgScaling: 1
        property bool mixerSnapToGrid: true
        property string loginHost: ""
    }
    FontLoader { id: dinPro; source: "qrc:/fonts/dinpro-medium-webfont.ttf" }
    FontLoader { id: dinProBold; source: "qrc:/fonts/DIN-Bold.ttf" }
    FontLoader { id: lucida; name: "Lucida Sans" }
    FontLoader { id: avenir; source: "qrc:/fonts/AvenirLTStd-Medium.otf" }
    FontLoader { id: avenirHeavy; source: "qrc:/fonts/Ondelo-AvenirLTStd-Heavy.ttf" }
    ToolTipWindow { id: tooltipWindowItem }

    function report(event, fields) {
        fields.event = event;
        console.log("OD-TEST " + JSON.stringify(fields));
    }
    function createModal(params, signals) {
        report("modal", { textMain: params.textMain, textDetails: params.textDetails,
                          buttons: (params.buttonsInfo || []).map(function (b) { return b.text; }) });
        return true;
    }
    function sendAnalytics() {}

    property var mixer: mixerLoader.item
    Loader { id: mixerLoader; active: false; sourceComponent: Component { Mixer {} } }

    // ---- What the scenarios look at ----

    function strip(i) { return mixer.channels[i]; }

    function menuTexts(menu) {
        if (typeof menu.rebuild === "function")
            menu.rebuild();
        var list = [];
        for (var i = 0; i < menu.count; ++i) {
            var item = menu.itemAt(i);
            list.push(item.subMenu ? "[" + item.subMenu.title + "]" : (item.text !== undefined ? item.text : "---"));
        }
        return list;
    }
    function subMenu(menu, title) {
        menu.rebuild();
        for (var i = 0; i < menu.count; ++i) {
            var item = menu.itemAt(i);
            if (item.subMenu && item.subMenu.title === title)
                return item.subMenu;
        }
        return null;
    }
    // Chooses an item of a device's sub-menu (or of the menu itself) as a click would.
    function choose(menu, title, text) {
        var target = title ? subMenu(menu, title) : (menu.rebuild(), menu);
        for (var i = 0; target && i < target.count; ++i) {
            var item = target.itemAt(i);
            if (!item.subMenu && item.text === text) {
                item.triggered();
                return true;
            }
        }
        report("missing", { title: title, text: text });
        return false;
    }
    function stripState(i) {
        var s = strip(i);
        return { index: i, label: s.type === 'CHANNEL' ? labelOf(s) : "", slider: s.sliderValue,
                 monitoring: s.monitoringEnabled, ledsLeft: s.meter.ledCountLeft, ledsRight: s.meter.ledCountRight,
                 clipping: s.meter.isClipping, connected: s.isConnected,
                 connection: s.isConnected ? s.connection.deviceNameWithChannels() : "" };
    }
    function labelOf(s) {
        return s.isConnected ? s.connection.mixerChannelName() : 'Select Source';
    }
    function state() {
        return { strips: [stripState(0), stripState(1), stripState(2)], latency: mixer.latencyInMilliseconds,
                 isMonitoring: mixer.isMonitoring, outLeft: mixer.outputMeter.ledCountLeft,
                 outRight: mixer.outputMeter.ledCountRight,
                 stored: String(WindowQML.settingsGet("ONDELO_CHANNEL_DATA/u1", "")) };
    }

    // ---- Steps ----

    property var steps: []
    property int stepIndex: 0
    property var waitingFor: null
    property int waited: 0

    // A step: a function run once, or {until: predicate, then: function}.
    function run(list) {
        steps = list;
        stepIndex = 0;
        stepper.start();
    }
    Timer {
        id: stepper
        interval: 100
        repeat: true
        onTriggered: {
            if (stepIndex >= steps.length) {
                stop();
                report("done", state());
                Qt.callLater(function () { WindowQML.quitSignalConfirmed(); });
                return;
            }
            var step = steps[stepIndex];
            if (typeof step === "function") {
                step();
                ++stepIndex;
                waited = 0;
                return;
            }
            if (step.until()) {
                if (step.then)
                    step.then();
                ++stepIndex;
                waited = 0;
            } else if (++waited > 300) {
                report("timeout", { step: stepIndex, state: state() });
                stop();
                Qt.callLater(function () { WindowQML.quitSignalConfirmed(); });
            }
        }
    }
    // Counted from when the step is reached.
    function pause(ms) {
        var until = 0;
        return { until: function () {
            if (until === 0)
                until = Date.now() + ms;
            return Date.now() >= until;
        } };
    }
    property int successes: 0
    Connections {
        target: WindowQML
        function onInputDeviceChangeSuccessful() { ++successes; }
        function onAudioDevicesAvailable() { mixerLoader.active = true; }
    }
    function opened() {
        var before = successes;
        return { until: function () { return successes > before; } };
    }
    function sample(tag) {
        return function () { report("sample", { tag: tag, state: state() }); };
    }

    Component.onCompleted: {
        var ready = { until: function () { return mixer && mixer.inputDevices.count > 0 && successes > 0; } };
        var loaded = ready;
        if (scenario === "menus") {
            run([ready, pause(1500), function () {
                report("menus", {
                    strip: menuTexts(strip(0).deviceMenu),
                    quad: menuTexts(subMenu(strip(0).deviceMenu, "Quad")),
                    nineVolt: menuTexts(subMenu(strip(0).deviceMenu, "9 Volt Mic")),
                    outputs: mixer.outputDevices.devices.map(function (d) { return d.nameList; }),
                    inputs: mixer.inputDevices.devices.map(function (d) { return d.nameList; })
                });
            },
            // Monitoring asked for without an output: where to choose one.
            function () { mixer.monitoringClicked(strip(0)); },
            // The same channels on both strips: the strip connected first lets go.
            function () { choose(strip(0).deviceMenu, "Quad", "Channels 1 and 2"); }, pause(1500),
            function () { choose(strip(1).deviceMenu, "Quad", "Channels 1 and 2"); }, pause(3000),
            sample("deduplicated")]);
        } else if (scenario === "levels") {
            // Strip 1 on channels 3 and 4 of the 4-channel device: its LEDs at
            // slider 80, 60 and 0; then heard on the monitor at 60 beside
            // strip 2 on the built-in microphone, not heard.
            run([ready, pause(1500),
                 function () { mixer.handleOutputDeviceSelected(mixer.outputDevices.get("Monitor"), 0, 1); },
                 function () { choose(strip(0).deviceMenu, "Quad", "Channels 3 and 4"); }, pause(3000),
                 sample("unity"),
                 function () { strip(0).sliderValue = 60; strip(0).sliderReleased(); }, pause(3000), sample("sixty"),
                 function () { strip(0).sliderValue = 0; }, pause(3000), sample("off"),
                 function () { strip(0).sliderValue = 60; },
                 function () { choose(strip(1).deviceMenu, "Microphone (Built-in Input)", "Channels 1 and 2"); },
                 pause(1500),
                 function () {
                     if (!strip(0).monitoringEnabled)
                         mixer.monitoringClicked(strip(0));
                     if (strip(1).monitoringEnabled)
                         mixer.monitoringClicked(strip(1));
                 },
                 pause(4000), sample("monitored")]);
        } else if (scenario === "store") {
            // A set-up to find again at the next start.
            run([ready, pause(1500),
                 function () { choose(strip(0).deviceMenu, "Quad", "Channels 3 and 4"); },
                 function () { choose(strip(1).deviceMenu, "9 Volt Mic", "Channel 1"); },
                 function () { strip(0).sliderValue = 60; strip(0).sliderReleased(); },
                 function () { strip(2).sliderValue = 95; strip(2).sliderReleased(); },
                 function () { mixer.latencyInMilliseconds = 100; },
                 pause(2000)]);
        } else if (scenario === "restart") {
            run([loaded, pause(3000), sample("restarted")]);
        } else if (scenario === "reload") {
            // The device the test removes meanwhile is gone after a reload.
            run([ready, pause(1500),
                 function () { choose(strip(1).deviceMenu, "9 Volt Mic", "Channel 1"); }, pause(1500),
                 function () { report("remove", {}); }, pause(5000),
                 function () { choose(strip(1).deviceMenu, "", "Reload devices"); }, pause(4000), sample("reloaded")]);
        } else if (scenario === "same-device") {
            // Two strips on one device, only the first heard: turning the
            // second's monitoring on and off again leaves the first heard.
            run([ready, pause(1500),
                 function () { mixer.handleOutputDeviceSelected(mixer.outputDevices.get("Monitor"), 0, 1); },
                 function () { choose(strip(0).deviceMenu, "Quad", "Channels 1 and 2"); },
                 function () { choose(strip(1).deviceMenu, "Quad", "Channels 3 and 4"); }, pause(1500),
                 function () {
                     strip(0).monitoringEnabled = true;
                     strip(1).monitoringEnabled = false;
                 },
                 pause(500), function () { strip(1).monitoringEnabled = true; },
                 pause(500), function () { strip(1).monitoringEnabled = false; },
                 pause(3000), sample("heard")]);
        } else if (scenario === "legacy") {
            // The older per-key set-up of an earlier version, nothing new stored.
            run([ready, function () {
                var base = "ONDELO_USER_DATA/u1/mixer/";
                WindowQML.settingsRemove("ONDELO_CHANNEL_DATA/u1");
                WindowQML.settingsSet(base + "Microphone_volume", "60");
                WindowQML.settingsSet(base + "Microphone_devicename", "Quad");
                WindowQML.settingsSet(base + "Microphone_channelLeft", "2");
                WindowQML.settingsSet(base + "Microphone_channelRight", "3");
                WindowQML.settingsSet(base + "Microphone_monitoringActive", "1");
                WindowQML.settingsSet(base + "Any Input_volume", "70");
                WindowQML.settingsSet(base + "Any Input_devicename", "Gone Device");
                WindowQML.settingsSet(base + "Any Input_channelLeft", "0");
                WindowQML.settingsSet(base + "Any Input_channelRight", "1");
                WindowQML.settingsSet(base + "Playlist_volume", "90");
            }]);
        } else if (scenario === "monitor-gone") {
            run([ready, pause(1500),
                 function () { mixer.handleOutputDeviceSelected({ name: "Vanished Speakers" }, 0, 1); }, pause(3000),
                 sample("gone")]);
        }
    }
}
