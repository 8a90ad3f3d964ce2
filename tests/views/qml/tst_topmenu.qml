import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2
import "qrc:/"

// The menu bar's Monitoring menu over a mixer's device lists: what it
// offers, what it checks and what it asks the mixer for.
Item {
    id: scene
    width: 800
    height: 600

    ListModel {
        id: modelHelpMenus
        ListElement { helpText: "Getting started"; url: "http://help.test/start" }
    }

    // What the menu reads of the mixer: its strips, output devices and
    // monitoring output, as plain values the test sets.
    QtObject {
        id: mixer
        property var channels: []
        property bool isMonitoring: false
        property var outputConnection: null
        property var outputDevices: QtObject { property var devices: [] }
    }

    TopMenu {
        id: menu
        width: scene.width
        height: 26
        mixer: mixer
    }

    // Strips are objects: the menu flips their monitoring in place.
    Component {
        id: stripComponent
        QtObject {
            property int number: 0
            property string name: ""
            property bool monitoringEnabled: false
        }
    }

    SignalSpy { id: selected; target: menu; signalName: "deviceSelected" }
    SignalSpy { id: reloads; target: menu; signalName: "reloadDevicesSelected" }

    function device(name, channels) {
        return { name: name, nameList: name, numberOfChannels: channels };
    }

    TestCase {
        name: "TopMenu"
        when: windowShown

        readonly property var devices: [device("Four Out", 4), device("Mono Out", 1),
                                        device("Mix (Ondelo LoopbackDriver)", 2), device("Twenty Out", 20)]

        function init() {
            mixer.channels = [];
            mixer.isMonitoring = false;
            mixer.outputConnection = null;
            mixer.outputDevices.devices = devices;
            selected.clear();
            reloads.clear();
        }

        function entryTexts(m) {
            var texts = [];
            for (var i = 0; i < m.count; ++i) {
                var entry = m.itemAt(i);
                texts.push(entry.subMenu ? "[" + entry.subMenu.title + "]" : entry.text);
            }
            return texts;
        }

        function monitoringMenu() {
            for (var i = 0; i < menu.count; ++i) {
                if (menu.menuAt(i).title === "Monitoring")
                    return menu.menuAt(i);
            }
            return null;
        }

        function subMenu(title) {
            var m = monitoringMenu();
            for (var i = 0; i < m.count; ++i) {
                var entry = m.itemAt(i);
                if (entry.subMenu && entry.subMenu.title === title)
                    return entry.subMenu;
            }
            return null;
        }

        function test_channelPairs_data() {
            return [
                { tag: "none", channels: 0, expected: [] },
                { tag: "mono device", channels: 1, expected: ["Channel 1:0-0"] },
                { tag: "stereo", channels: 2, expected: ["Channels 1 and 2:0-1"] },
                { tag: "odd last channel left out", channels: 3, expected: ["Channels 1 and 2:0-1"] },
                { tag: "four", channels: 4, expected: ["Channels 1 and 2:0-1", "Channels 3 and 4:2-3"] },
                { tag: "first 16 of 20", channels: 20, count: 8, last: "Channels 15 and 16:14-15" },
                { tag: "not a number", channels: undefined, expected: [] }
            ];
        }
        function test_channelPairs(data) {
            var pairs = menu.channelPairs(data.channels).map(function (p) { return p.text + ":" + p.left + "-" + p.right; });
            if (data.expected !== undefined) {
                compare(pairs, data.expected);
            } else {
                compare(pairs.length, data.count);
                compare(pairs[pairs.length - 1], data.last);
            }
        }

        function test_menuOffersEveryOutputButTheLoopback() {
            mixer.channels = [createTemporaryObject(stripComponent, scene, { number: 1, name: "Mic", monitoringEnabled: true }),
                              createTemporaryObject(stripComponent, scene, { number: 2, name: "Any Input" })];
            compare(entryTexts(monitoringMenu()), ["1 - Mic", "2 - Any Input", "Select output device:",
                                                   "[Four Out]", "[Mono Out]", "[Twenty Out]",
                                                   "No Monitoring", "Reload devices..."]);
            compare(entryTexts(subMenu("Four Out")), ["Channels 1 and 2", "Channels 3 and 4"]);
            compare(entryTexts(subMenu("Mono Out")), ["Channel 1"]);
            compare(subMenu("Twenty Out").count, 8);
            // Channel entries only while monitoring.
            verify(!monitoringMenu().itemAt(0).enabled);
            mixer.isMonitoring = true;
            verify(monitoringMenu().itemAt(0).enabled);
            verify(monitoringMenu().itemAt(0).checked);
            verify(!monitoringMenu().itemAt(1).checked);
            // A click flips the strip's monitoring; the check keeps following the strip.
            monitoringMenu().itemAt(1).toggle();
            monitoringMenu().itemAt(1).triggered();
            compare(mixer.channels[1].monitoringEnabled, true);
            verify(monitoringMenu().itemAt(1).checked);
            mixer.channels[1].monitoringEnabled = false;
            verify(!monitoringMenu().itemAt(1).checked);
        }

        function test_choosingAndClearingTheOutput() {
            var four = subMenu("Four Out");
            var noMonitoring = monitoringMenu().itemAt(monitoringMenu().count - 2);
            verify(noMonitoring.checked);
            four.itemAt(1).triggered();
            compare(selected.count, 1);
            compare(selected.signalArguments[0][0].name, "Four Out");
            compare(selected.signalArguments[0][1], 2);
            compare(selected.signalArguments[0][2], 3);
            // The check follows the mixer's output, not the click.
            verify(!four.itemAt(1).checked);
            mixer.outputConnection = { device: devices[0], leftChannel: 2, rightChannel: 3 };
            mixer.isMonitoring = true;
            verify(four.itemAt(1).checked);
            verify(!four.itemAt(0).checked);
            verify(!noMonitoring.checked);

            noMonitoring.triggered();
            compare(selected.count, 2);
            compare(selected.signalArguments[1][0], null);
            compare(selected.signalArguments[1][1], 0);
            compare(selected.signalArguments[1][2], 0);
            mixer.outputConnection = null;
            mixer.isMonitoring = false;
            verify(noMonitoring.checked);
            for (var i = 0; i < four.count; ++i)
                verify(!four.itemAt(i).checked);

            monitoringMenu().itemAt(monitoringMenu().count - 1).triggered();
            compare(reloads.count, 1);
        }

        function test_devicesFollowTheMixer() {
            mixer.outputDevices.devices = [device("Other Out", 2)];
            compare(entryTexts(monitoringMenu()), ["Select output device:", "[Other Out]", "No Monitoring",
                                                   "Reload devices..."]);
            mixer.outputDevices.devices = [];
            compare(entryTexts(monitoringMenu()), ["Select output device:", "No Monitoring", "Reload devices..."]);
        }
    }
}
