import QtQuick 2.12
import QtTest 1.2
import "qrc:/"
import "qrc:/Models"
import "qrc:/js/tools.js" as Tools
import "qrc:/js/mixer.js" as MixerRules

// The mixer's laws and rules as tables: gain and its text, LEDs from peaks,
// the slider's snap, device names, groups and order, the device menus'
// items, the monitoring maps and the stored configuration.
Item {
    id: scene
    width: 600
    height: 400

    Component { id: collectionComponent; AudioDeviceCollection {} }
    Component { id: connectionComponent; DeviceConnection {} }
    Component { id: menuComponent; MixerMenu {} }

    TestCase {
        name: "VolumeLaw"

        function test_law_data() {
            return [
                {tag: "0", slider: 0, gain: 0, shown: "OFF"},
                {tag: "1", slider: 1, gain: 0.003, shown: "-25 dB"},
                {tag: "20", slider: 20, gain: 0.013, shown: "-19 dB"},
                {tag: "40", slider: 40, gain: 0.056, shown: "-13 dB"},
                {tag: "60", slider: 60, gain: 0.237, shown: "-6 dB"},
                {tag: "79", slider: 79, gain: 0.931, shown: "0 dB"},
                {tag: "80", slider: 80, gain: 1, shown: "0 dB"},
                {tag: "81", slider: 81, gain: 1.01, shown: "+ 0.0 dB"},
                {tag: "95", slider: 95, gain: 1.15, shown: "+ 0.6 dB"},
                {tag: "100", slider: 100, gain: 1.2, shown: "+ 0.8 dB"}
            ];
        }
        function test_law(data) {
            var gain = Tools.getVolumeFromSliderValue(data.slider);
            compare(gain, data.gain);
            compare(Tools.getGainText(gain), data.shown);
        }

        function test_leds_data() {
            // The lowest peak that lights each count, and the one just below it.
            var firsts = [33, 104, 328, 1037, 3277, 6538, 10362, 16423, 26028, 32767];
            var rows = [{tag: "0", peak: 0, leds: 0}, {tag: "negative", peak: -32768, leds: 0}];
            for (var i = 0; i < firsts.length; ++i) {
                rows.push({tag: (i + 1) + " from " + firsts[i], peak: firsts[i], leds: i + 1});
                rows.push({tag: i + " below " + firsts[i], peak: firsts[i] - 1, leds: i});
            }
            return rows;
        }
        function test_leds(data) {
            compare(Tools.getLedCountFromPeak(data.peak), data.leds);
        }

        // Each row drags through the values in order from a fresh state.
        function test_snap_data() {
            return [
                {tag: "rising into the band sticks", values: [60, 66, 70, 79], shown: [60, 80, 80, 80]},
                {tag: "leaving the band upwards", values: [60, 66, 79, 96], shown: [60, 80, 80, 96]},
                {tag: "leaving the band downwards", values: [60, 70, 64], shown: [60, 80, 64]},
                {tag: "falling from 100 sticks", values: [100, 95, 81], shown: [100, 80, 80]},
                {tag: "falling through", values: [100, 90, 64, 60], shown: [100, 80, 64, 60]},
                {tag: "rising above unity is free", values: [80, 85, 90], shown: [80, 85, 90]},
                // Unity leaves the previous value alone: the first value below it is seen rising.
                {tag: "falling from unity sticks", values: [80, 75, 70, 64], shown: [80, 80, 80, 64]},
                {tag: "unity needs nothing", values: [80], shown: [80]}
            ];
        }
        function test_snap(data) {
            var state = {direction: "none", previousValue: -1};
            var shown = data.values.map(function (v) { return MixerRules.snap(state, v); });
            compare(shown, data.shown);
        }
    }

    TestCase {
        name: "Devices"

        function test_rules_data() {
            return [
                {tag: "default first", name: "Zed", hostApi: "ALSA", isDefault: true,
                 nameList: "Zed", group: "System devices", score: 0},
                {tag: "letter", name: "Mic44", hostApi: "ALSA", nameList: "Mic44", group: "System devices", score: 62},
                {tag: "capital", name: "Built-in Microphone", hostApi: "Core Audio",
                 nameList: "Microphone (Built-in Input)", group: "System devices", score: 51},
                {tag: "built-in input", name: "built-in input 2", hostApi: "Core Audio",
                 nameList: "Microphone (Built-in Input)", group: "System devices", score: 51},
                {tag: "built-in output", name: "Built-in Output", hostApi: "Core Audio",
                 nameList: "Internal Speakers / Headphones", group: "System devices", score: 51},
                {tag: "digit", name: "9 Volt Mic", hostApi: "ALSA", nameList: "9 Volt Mic", group: "System devices", score: 100},
                {tag: "symbol", name: "#1 Desk", hostApi: "ALSA", nameList: "#1 Desk", group: "System devices", score: 100},
                {tag: "asio", name: "Focusrite USB", hostApi: "ASIO", nameList: "Focusrite USB - ASIO",
                 group: "ASIO devices", score: 255},
                {tag: "asio any case", name: "9 In", hostApi: "Steinberg asio", nameList: "9 In - ASIO",
                 group: "ASIO devices", score: 300},
                {tag: "loop-back driver", name: "Mix (Ondelo LoopbackDriver)", hostApi: "ALSA",
                 nameList: "Ondelo LoopbackDriver", group: "System devices", score: 62},
                {tag: "loop-back speaker", name: "Speaker (Ondelo LoopbackDriver)", hostApi: "ALSA",
                 nameList: "Speaker (Ondelo LoopbackDriver)", group: "System devices", score: 68},
                {tag: "loopback group", name: "Soundflower (Loopback)", hostApi: "ALSA",
                 nameList: "Soundflower (Loopback)", group: "Loopback devices", score: 68}
            ];
        }
        function test_rules(data) {
            var d = MixerRules.describeDevice({name: data.name, hostApi: data.hostApi, isDefault: data.isDefault === true,
                                               numberOfChannels: 2});
            compare(d.nameList, data.nameList);
            compare(d.group, data.group);
            compare(d.sortScore, data.score);
        }

        function test_collection() {
            var inputs = collectionComponent.createObject(scene);
            verify(inputs.add({name: "Zulu", hostApi: "ALSA", numberOfChannels: 2}));
            verify(inputs.add({name: "9 Volt Mic", hostApi: "ALSA", numberOfChannels: 1}));
            verify(inputs.add({name: "Mix (Ondelo LoopbackDriver)", hostApi: "ALSA", numberOfChannels: 2}));
            verify(inputs.add({name: "Alpha", hostApi: "ASIO", numberOfChannels: 8}));
            verify(inputs.add({name: "Bravo", hostApi: "ALSA", numberOfChannels: 2, isDefault: true}));
            verify(!inputs.add({name: "Zulu", hostApi: "ALSA", numberOfChannels: 4}));
            compare(inputs.devices.map(function (d) { return d.name; }),
                    ["Bravo", "Mix (Ondelo LoopbackDriver)", "Zulu", "9 Volt Mic", "Alpha"]);
            compare(inputs.count, 5);
            compare(inputs.defaultDevice.name, "Bravo");
            compare(inputs.loopbackDevice.name, "Mix (Ondelo LoopbackDriver)");
            verify(inputs.isLoopbackDevice("Mix (Ondelo LoopbackDriver)"));
            compare(inputs.get("Alpha").nameList, "Alpha - ASIO");
            compare(inputs.get(0).name, "Bravo");
            compare(inputs.get(9), null);
            inputs.clear();
            compare(inputs.count, 0);
            compare(inputs.hasDefaultDevice, false);

            // Outputs never hold the loop-back device.
            var outputs = collectionComponent.createObject(scene, {ignoreLoopbackDevice: true});
            verify(!outputs.add({name: "Mix (Ondelo LoopbackDriver)", numberOfChannels: 2}));
            verify(!outputs.add({name: "Tap", isLoopback: true, numberOfChannels: 2}));
            verify(outputs.add({name: "Speakers", numberOfChannels: 2}));
            compare(outputs.count, 1);
            compare(outputs.hasLoopbackDevice, false);
            inputs.destroy();
            outputs.destroy();
        }

        function test_connection_data() {
            return [
                {tag: "pair of a stereo device", channels: 2, left: 0, right: 1, name: "Mic", long: "Mic (Channels 1 and 2)"},
                {tag: "pair of a 4-channel device", channels: 4, left: 2, right: 3, name: "3/4 Mic", long: "Mic (Channels 3 and 4)"},
                {tag: "mono of a stereo device", channels: 2, left: 1, right: 1, name: "(2) Mic", long: "Mic (Channel 2)"},
                {tag: "one-channel device", channels: 1, left: 0, right: 0, name: "Mic", long: "Mic (Channel 1)"}
            ];
        }
        function test_connection(data) {
            var device = {name: "Mic", nameList: "Mic", group: "System devices", numberOfChannels: data.channels};
            var c = connectionComponent.createObject(scene, {device: device, leftChannel: data.left, rightChannel: data.right});
            compare(c.mixerChannelName(), data.name);
            compare(c.deviceNameWithChannels(), data.long);
            compare(c.mono, data.left === data.right);
            compare(c.channels(), [{channelIndex: data.left, deviceName: "Mic"}, {channelIndex: data.right, deviceName: "Mic"}]);
            var same = connectionComponent.createObject(scene, {device: device, leftChannel: data.left, rightChannel: data.right});
            verify(c.equals(same));
            same.rightChannel = data.right + 2;
            verify(!c.equals(same));
            // A pseudo-device goes by its display name.
            var playlist = connectionComponent.createObject(scene, {device: {name: "", nameList: "Playlist", group: "default"}});
            compare(playlist.deviceName(), "Playlist");
            c.destroy(); same.destroy(); playlist.destroy();
        }

        function test_channelItems_data() {
            return [
                {tag: "1", channels: 1, pairs: ["Channel 1"], monos: []},
                {tag: "2", channels: 2, pairs: ["Channels 1 and 2"], monos: ["Channel 1", "Channel 2"]},
                {tag: "3", channels: 3, pairs: ["Channels 1 and 2"], monos: ["Channel 1", "Channel 2", "Channel 3"]},
                {tag: "32", channels: 32, pairs: 8, monos: 10},
                {tag: "128", channels: 128, pairs: 8, monos: 10}
            ];
        }
        function test_channelItems(data) {
            var pairs = MixerRules.channelPairs(data.channels).map(function (p) { return p.text; });
            var monos = MixerRules.monoChannels(data.channels).map(function (p) { return p.text; });
            if (typeof data.pairs === "number") {
                compare(pairs.length, data.pairs);
                compare(pairs[7], "Channels 15 and 16");
                compare(monos.length, data.monos);
                compare(monos[9], "Channel 10");
            } else {
                compare(pairs, data.pairs);
                compare(monos, data.monos);
            }
        }
    }

    // Each menu's items as it builds them when it opens.
    TestCase {
        name: "Menus"

        function texts(menu) {
            var list = [];
            for (var i = 0; i < menu.count; ++i) {
                var item = menu.itemAt(i);
                if (item.subMenu)
                    list.push("[" + item.subMenu.title + "]");
                else if (item.text !== undefined)
                    list.push(item.text + (item.checked ? " *" : "") + (item.enabled ? "" : " -"));
                else
                    list.push("---");
            }
            return list;
        }
        function subTexts(menu, index) {
            return texts(menu.itemAt(index).subMenu);
        }

        function devices() {
            var collection = collectionComponent.createObject(scene);
            collection.add({name: "Built-in Microphone", hostApi: "ALSA", numberOfChannels: 2, isDefault: true});
            collection.add({name: "9 Volt Mic", hostApi: "ALSA", numberOfChannels: 1});
            collection.add({name: "Mix (Ondelo LoopbackDriver)", hostApi: "ALSA", numberOfChannels: 2});
            collection.add({name: "Quad", hostApi: "ALSA", numberOfChannels: 4});
            return collection;
        }

        function test_stripMenu() {
            var collection = devices();
            var strip = {connection: connectionComponent.createObject(scene, {
                device: collection.get("Quad"), leftChannel: 2, rightChannel: 3})};
            var menu = menuComponent.createObject(scene, {devices: collection, channel: strip});
            var selected = [];
            menu.deviceSelected.connect(function (device, l, r) { selected.push([device.name, l, r]); });
            menu.rebuild();
            compare(texts(menu), ["Quick start: -", "Microphone (Built-in Input)", "Ondelo LoopbackDriver", "---",
                                  "All devices: -", "[Microphone (Built-in Input)]", "[Ondelo LoopbackDriver]",
                                  "[Quad]", "[9 Volt Mic]", "---", "No Input", "---", "Reload devices"]);
            compare(subTexts(menu, 7), ["Channels 1 and 2", "Channels 3 and 4 * -", "---", "Mono Channels: -",
                                        "Channel 1", "Channel 2", "Channel 3", "Channel 4"]);
            compare(subTexts(menu, 8), ["Channel 1"]);
            menu.itemAt(1).triggered();
            compare(selected, [["Built-in Microphone", 0, 1]]);
            menu.destroy();
            collection.destroy();
        }

        function test_unconnectedStripWithoutDefault() {
            var collection = collectionComponent.createObject(scene);
            var menu = menuComponent.createObject(scene, {devices: collection, channel: {connection: null}});
            menu.rebuild();
            compare(texts(menu), ["Quick start: -", "  (No default device available) -", "---", "All devices: -",
                                  "---", "No Input *", "---", "Reload devices"]);
            menu.destroy();
            collection.destroy();
        }

        function test_compactAndOutputMenus() {
            var collection = devices();
            var compact = menuComponent.createObject(scene, {devices: collection, state: "INPUTDEVICES_COMPACT",
                                                             channel: null});
            compact.rebuild();
            compare(texts(compact), ["All devices: -", "[Microphone (Built-in Input)]", "[Ondelo LoopbackDriver]",
                                     "[Quad]", "[9 Volt Mic]", "---", "Reload devices"]);
            compare(subTexts(compact, 1), ["Channels 1 and 2", "---", "Mono Channels: -", "Channel 1", "Channel 2"]);

            var outputs = collectionComponent.createObject(scene, {ignoreLoopbackDevice: true});
            outputs.add({name: "Mix (Ondelo LoopbackDriver)", numberOfChannels: 2});
            outputs.add({name: "Speakers", numberOfChannels: 4});
            var output = menuComponent.createObject(scene, {devices: outputs, state: "OUTPUTDEVICES",
                outputConnection: {deviceName: "Speakers", leftChannel: 2, rightChannel: 3}});
            var reloads = 0;
            output.reloadDevicesSelected.connect(function () { ++reloads; });
            output.rebuild();
            compare(texts(output), ["Select output device: -", "[Speakers]", "---", "Reload devices"]);
            compare(subTexts(output, 1), ["Channels 1 and 2", "Channels 3 and 4 * -"]);
            output.itemAt(3).triggered();
            compare(reloads, 1);
            compact.destroy(); output.destroy(); collection.destroy(); outputs.destroy();
        }
    }

    TestCase {
        name: "Monitoring"

        function test_oneStripDoesNotSilenceAnother() {
            var strips = [{deviceName: "Quad", left: 0, right: 1, enabled: true},
                          {deviceName: "Quad", left: 2, right: 3, enabled: false},
                          {deviceName: "Playlist", left: 0, right: 1, enabled: true}];
            compare(MixerRules.deviceMonitoringChannels(strips, "Quad"), {"0": true, "1": true, "2": false, "3": false});
            compare(MixerRules.deviceMonitoringChannels(strips, "Playlist"), {"0": true, "1": true});
        }

        function test_routing() {
            var map = MixerRules.monitoringMap([{name: "Quad", numberOfChannels: 4}, {name: "Mic", numberOfChannels: 2}],
                                               [{deviceName: "Quad", left: 2, right: 3, enabled: true},
                                                {deviceName: "Playlist", left: 0, right: 1, enabled: false}]);
            compare(map, {"Quad": {"0": false, "1": false, "2": true, "3": true}, "Mic": {"0": false, "1": false},
                          "Playlist": {"0": false, "1": false}});
        }
    }

    TestCase {
        name: "Configuration"

        readonly property var device: ({name: "Quad", isLoopback: false, isDefault: false, numberOfChannels: 4,
                                        hostApi: "ALSA", group: "System devices", nameList: "Quad", sortScore: 66})

        function test_written() {
            var text = JSON.stringify(MixerRules.buildConfiguration([
                {type: "CHANNEL", sliderValue: 60, monitoringEnabled: true,
                 connection: {device: device, leftChannel: 2, rightChannel: 3, mono: false}},
                {type: "CHANNEL", sliderValue: 80, monitoringEnabled: false, connection: null},
                {type: "PLAYLIST", sliderValue: 0, monitoringEnabled: true, connection: {device: {}}}], 100));
            compare(text, '{"channelConfigs":[{"sliderValue":60,"monitoringEnabled":true,"type":"CHANNEL",'
                    + '"connection":{"device":{"name":"Quad","isLoopback":false,"isDefault":false,"numberOfChannels":4,'
                    + '"hostApi":"ALSA","group":"System devices","nameList":"Quad","sortScore":66},"leftChannel":2,'
                    + '"rightChannel":3,"mono":false}},{"sliderValue":80,"monitoringEnabled":false,"type":"CHANNEL",'
                    + '"connection":null},{"sliderValue":0,"monitoringEnabled":true,"type":"PLAYLIST"}],'
                    + '"latencyInMilliseconds":100}');
        }

        function test_read_data() {
            var types = ["CHANNEL", "CHANNEL", "PLAYLIST"];
            var good = '{"channelConfigs":[{"type":"CHANNEL"},{"type":"CHANNEL"},{"type":"PLAYLIST"}]}';
            return [
                {tag: "nothing", text: "", types: types, message: "[MixerConfiguration] no data found, cannot continue loading."},
                {tag: "not JSON", text: "{channel", types: types, message: "[MixerConfiguration] read exception: SyntaxError"},
                {tag: "no channels", text: '{"latencyInMilliseconds":50}', types: types,
                 message: "[MixerConfiguration] invalid data found, cannot continue loading."},
                {tag: "other length", text: '{"channelConfigs":[{"type":"CHANNEL"}]}', types: types,
                 message: "[MixerConfiguration] invalid data found, cannot continue loading."},
                {tag: "other type", text: '{"channelConfigs":[{"type":"CHANNEL"},{"type":"PLAYLIST"},{"type":"PLAYLIST"}]}',
                 types: types, message: "[MixerConfiguration] invalid data found, cannot continue loading."},
                {tag: "null entry", text: '{"channelConfigs":[null,{"type":"CHANNEL"},{"type":"PLAYLIST"}]}',
                 types: types, message: "[MixerConfiguration] invalid data found, cannot continue loading."},
                {tag: "good", text: good, types: types, message: ""}
            ];
        }
        function test_read(data) {
            var read = MixerRules.readConfiguration(data.text, data.types);
            compare(read.ok, data.message === "");
            if (data.message !== "")
                verify(read.message.indexOf(data.message) === 0, read.message);
        }

        function test_applied_data() {
            return [
                {tag: "everything", config: {sliderValue: 60, monitoringEnabled: false, type: "CHANNEL",
                                             connection: {device: device, leftChannel: 2, rightChannel: 3, mono: false}},
                 expected: {sliderValue: 60, monitoringEnabled: false,
                            connection: {device: device, leftChannel: 2, rightChannel: 3}}},
                {tag: "wrong kinds kept out", config: {sliderValue: "60", monitoringEnabled: "true", type: "CHANNEL",
                                                       connection: null},
                 expected: {connection: null}},
                {tag: "broken connection", config: {type: "CHANNEL", connection: {leftChannel: 0}},
                 expected: {connection: null}},
                {tag: "playlist", config: {sliderValue: 100, monitoringEnabled: true, type: "PLAYLIST"},
                 expected: {sliderValue: 100, monitoringEnabled: true}}
            ];
        }
        function test_applied(data) {
            compare(MixerRules.applicableValues(data.config), data.expected);
        }

        function test_legacyImport() {
            var base = "ONDELO_USER_DATA/u7/mixer/";
            var store = {};
            store[base + "Microphone_volume"] = "60";
            store[base + "Microphone_devicename"] = "Quad";
            store[base + "Microphone_channelLeft"] = "2";
            store[base + "Microphone_channelRight"] = "3";
            store[base + "Microphone_monitoringActive"] = "1";
            store[base + "Any Input_volume"] = "90";
            store[base + "Any Input_devicename"] = "Gone";
            store[base + "Any Input_channelLeft"] = "0";
            store[base + "Any Input_channelRight"] = "-1";
            store[base + "Playlist_volume"] = "40";
            var lookups = [];
            var result = MixerRules.importLegacy(function (key) { return store[key]; }, "u7", function (name) {
                lookups.push(name);
                return name === "Quad" ? {name: "Quad", hostApi: "ALSA", numberOfChannels: 4, isDefault: false} : null;
            });
            compare(lookups, ["Quad"]);
            compare(result.messages, ["[MixerConfiguration] invalid data stored for user: u7 channel: Any Input"]);
            compare(JSON.stringify(result.channelConfigs),
                    '[{"sliderValue":60,"monitoringEnabled":true,"type":"CHANNEL","connection":{"device":'
                    + '{"name":"Quad","isLoopback":false,"isDefault":false,"numberOfChannels":4,"hostApi":"ALSA",'
                    + '"group":"System devices","nameList":"Quad","sortScore":66},"leftChannel":2,"rightChannel":3,'
                    + '"mono":false}},{"sliderValue":80,"monitoringEnabled":false,"type":"CHANNEL","connection":null},'
                    + '{"sliderValue":40,"monitoringEnabled":false,"type":"PLAYLIST"}]');
        }

        function test_nothingToImport() {
            var result = MixerRules.importLegacy(function () { return undefined; }, "u8", function () { return null; });
            compare(result.channelConfigs.length, 3);
            compare(result.messages.length, 3);
            compare(result.channelConfigs[2], {sliderValue: 80, monitoringEnabled: false, type: "PLAYLIST"});
        }
    }
}
