.pragma library

// The mixer's rules that need no scene: how devices are named, grouped and
// ordered, which channel items a device menu offers, the snap of the volume
// slider, the monitoring maps the engine reads, and the stored mixer
// configuration (written, read back, and imported from the older per-key
// layout). Stateless; the QML objects hold the state.

var kLoopbackDeviceName = "Ondelo LoopbackDriver";
var kDefaultSliderValue = 80;
var kDefaultLatencyInMilliseconds = 50;
var kPairChannelLimit = 16;
var kMonoChannelLimit = 10;
var kSnapOffset = 15;

function isAsio(hostApi) {
    return String(hostApi || "").toLowerCase().indexOf("asio") !== -1;
}

function displayName(name, hostApi) {
    var text = String(name);
    if (isAsio(hostApi))
        text += " - ASIO";
    var lower = text.toLowerCase();
    if (text === "Built-in Output")
        return "Internal Speakers / Headphones";
    if (lower.indexOf("built-in mic") === 0 || lower.indexOf("built-in input") === 0)
        return "Microphone (Built-in Input)";
    var loopback = kLoopbackDeviceName.toLowerCase();
    var bracketed = new RegExp("\\([^)]*" + loopback + "[^)]*\\)");
    if (bracketed.test(lower) && text.indexOf("Speaker") === -1)
        return kLoopbackDeviceName;
    return text;
}

function group(name, hostApi) {
    if (/\([^()]*\bloopback\)\s*$/i.test(String(name)))
        return "Loopback devices";
    if (isAsio(hostApi))
        return "ASIO devices";
    return "System devices";
}

function sortScore(name, hostApi, isDefault) {
    if (isDefault)
        return 0;
    var first = String(name).charAt(0).toLowerCase();
    var position = "abcdefghijklmnopqrstuvwxyz".indexOf(first);
    var score = (first.length === 1 && position !== -1) ? 50 + position : 100;
    if (isAsio(hostApi))
        score += 200;
    return score;
}

// The channel pairs a device menu offers: (0, 1), (2, 3), ... among the first
// 16 channels; one item (0, 0) for a one-channel device. An odd last channel
// of a larger device gets no pair.
function channelPairs(numberOfChannels) {
    var n = Math.min(Number(numberOfChannels) || 0, kPairChannelLimit);
    if (n === 1)
        return [{ left: 0, right: 0, text: "Channel 1" }];
    var pairs = [];
    for (var left = 0; left + 1 < n; left += 2)
        pairs.push({ left: left, right: left + 1, text: "Channels " + (left + 1) + " and " + (left + 2) });
    return pairs;
}

// Single channels offered by input menus of devices with more than one channel.
function monoChannels(numberOfChannels) {
    var n = Number(numberOfChannels) || 0;
    if (n <= 1)
        return [];
    var list = [];
    for (var c = 0; c < Math.min(n, kMonoChannelLimit); ++c)
        list.push({ left: c, right: c, text: "Channel " + (c + 1) });
    return list;
}

// The slider's snap to unity. state: {direction: 'none'|'down'|'up',
// previousValue}; returns the value to show and updates the state.
function snap(state, value) {
    var unity = kDefaultSliderValue;
    if (value === unity)
        return value;
    var lowBand = value >= unity - kSnapOffset && value < unity;
    var highBand = value > unity && value <= unity + kSnapOffset;
    if (state.direction !== "none") {
        // Held at unity while the value stays in the band it was caught in.
        if (state.direction === "down" ? lowBand : highBand)
            return unity;
        state.direction = "none";
        state.previousValue = value;
        return value;
    }
    if (lowBand && value > state.previousValue) {
        state.direction = "down";
        state.previousValue = unity;
        return unity;
    }
    if (highBand && value < state.previousValue) {
        state.direction = "up";
        state.previousValue = unity;
        return unity;
    }
    state.previousValue = value;
    return value;
}

// The engine's monitoring map of one device: every channel that a connected
// strip uses there, keyed by its number as text, with that strip's flag.
// strips: [{deviceName, left, right, enabled}].
function deviceMonitoringChannels(strips, deviceName) {
    var map = {};
    for (var i = 0; i < strips.length; ++i) {
        var strip = strips[i];
        if (strip.deviceName !== deviceName)
            continue;
        map[String(strip.left)] = strip.enabled;
        map[String(strip.right)] = strip.enabled;
    }
    return map;
}

// The whole routing: every channel of every input device off, the playlist
// off, then each connected strip's channels with its own flag.
// devices: [{name, numberOfChannels}].
function monitoringMap(devices, strips) {
    var map = {};
    for (var d = 0; d < devices.length; ++d) {
        var channels = {};
        for (var c = 0; c < devices[d].numberOfChannels; ++c)
            channels[String(c)] = false;
        map[devices[d].name] = channels;
    }
    map["Playlist"] = { "0": false, "1": false };
    for (var i = 0; i < strips.length; ++i) {
        var strip = strips[i];
        if (!map[strip.deviceName])
            map[strip.deviceName] = {};
        map[strip.deviceName][String(strip.left)] = strip.enabled;
        map[strip.deviceName][String(strip.right)] = strip.enabled;
    }
    return map;
}

// ---- Stored configuration ----

function configurationKey(userId) {
    return "ONDELO_CHANNEL_DATA/" + userId;
}

function storedDevice(device) {
    return {
        name: device.name,
        isLoopback: device.isLoopback,
        isDefault: device.isDefault,
        numberOfChannels: device.numberOfChannels,
        hostApi: device.hostApi,
        group: device.group,
        nameList: device.nameList,
        sortScore: device.sortScore
    };
}

// strips: [{type, sliderValue, monitoringEnabled, connection: null or
// {device, leftChannel, rightChannel, mono}}] in template order.
function buildConfiguration(strips, latencyInMilliseconds) {
    var configs = [];
    for (var i = 0; i < strips.length; ++i) {
        var strip = strips[i];
        var config = { sliderValue: strip.sliderValue, monitoringEnabled: strip.monitoringEnabled, type: strip.type };
        if (strip.type === "CHANNEL") {
            var c = strip.connection;
            config.connection = c ? {
                device: storedDevice(c.device),
                leftChannel: c.leftChannel,
                rightChannel: c.rightChannel,
                mono: c.mono
            } : null;
        }
        configs.push(config);
    }
    var result = { channelConfigs: configs };
    if (latencyInMilliseconds !== undefined)
        result.latencyInMilliseconds = latencyInMilliseconds;
    return result;
}

// Reads a stored text against the template's types. Returns {ok, message,
// configuration}: a message to log when nothing can be applied.
function readConfiguration(text, types) {
    if (text === undefined || text === null || String(text) === "")
        return { ok: false, message: "[MixerConfiguration] no data found, cannot continue loading." };
    var parsed;
    try {
        parsed = JSON.parse(String(text));
    } catch (error) {
        return { ok: false, message: "[MixerConfiguration] read exception: " + error };
    }
    var invalid = { ok: false, message: "[MixerConfiguration] invalid data found, cannot continue loading." };
    if (parsed === null || typeof parsed !== "object" || !Array.isArray(parsed.channelConfigs)
            || parsed.channelConfigs.length !== types.length)
        return invalid;
    for (var i = 0; i < types.length; ++i) {
        var config = parsed.channelConfigs[i];
        if (config === null || typeof config !== "object" || config.type !== types[i])
            return invalid;
    }
    return { ok: true, configuration: parsed };
}

// What a stored channel config sets on its strip: {sliderValue?,
// monitoringEnabled?, connection?} (connection null: none; undefined: keep).
function applicableValues(config) {
    var values = {};
    if (typeof config.sliderValue === "number" && isFinite(config.sliderValue))
        values.sliderValue = Math.max(0, Math.min(100, config.sliderValue));
    if (typeof config.monitoringEnabled === "boolean")
        values.monitoringEnabled = config.monitoringEnabled;
    if (config.type === "CHANNEL") {
        var c = config.connection;
        if (c && typeof c === "object" && c.device && typeof c.device === "object" && c.device.name !== undefined
                && isChannelNumber(c.leftChannel) && isChannelNumber(c.rightChannel))
            values.connection = { device: c.device, leftChannel: c.leftChannel, rightChannel: c.rightChannel };
        else
            values.connection = null;
    }
    return values;
}

function isChannelNumber(value) {
    return typeof value === "number" && value >= 0 && Math.floor(value) === value;
}

var kLegacyEntries = [
    { prefix: "Microphone", type: "CHANNEL" },
    { prefix: "Any Input", type: "CHANNEL" },
    { prefix: "Playlist", type: "PLAYLIST" }
];

function isPresent(value) {
    return value !== undefined && value !== null && String(value) !== "";
}

// The older per-key layout, one set of keys per strip. get(key) reads the
// store; findDevice(name) returns the input device map of that name or null.
// Returns {channelConfigs, messages} (messages to log).
function importLegacy(get, userId, findDevice) {
    var base = "ONDELO_USER_DATA/" + userId + "/mixer/";
    var configs = [];
    var messages = [];
    for (var i = 0; i < kLegacyEntries.length; ++i) {
        var prefix = kLegacyEntries[i].prefix;
        var type = kLegacyEntries[i].type;
        var volume = get(base + prefix + "_volume");
        var deviceName = get(base + prefix + "_devicename");
        var left = get(base + prefix + "_channelLeft");
        var right = get(base + prefix + "_channelRight");
        var monitoring = get(base + prefix + "_monitoringActive");
        var valid = type === "PLAYLIST" ? isPresent(volume)
                                        : isPresent(volume) && isPresent(deviceName) && isPresent(left)
                                          && isPresent(right) && String(left) !== "-1" && String(right) !== "-1";
        if (!valid) {
            messages.push("[MixerConfiguration] invalid data stored for user: " + userId + " channel: " + prefix);
            var fallback = { sliderValue: kDefaultSliderValue, monitoringEnabled: false, type: type };
            if (type === "CHANNEL")
                fallback.connection = null;
            configs.push(fallback);
            continue;
        }
        var config = { sliderValue: parseInt(volume, 10), monitoringEnabled: String(monitoring) === "1", type: type };
        if (!isFinite(config.sliderValue))
            config.sliderValue = kDefaultSliderValue;
        if (type === "CHANNEL") {
            var device = findDevice(String(deviceName));
            var l = parseInt(left, 10);
            var r = parseInt(right, 10);
            config.connection = device && isChannelNumber(l) && isChannelNumber(r)
                ? { device: describeDevice(device), leftChannel: l, rightChannel: r, mono: l === r }
                : null;
        }
        configs.push(config);
    }
    return { channelConfigs: configs, messages: messages };
}

// The fields every screen uses for a device map of the window object.
function describeDevice(entry) {
    var name = entry.name !== undefined ? String(entry.name) : "";
    var hostApi = entry.hostApi !== undefined ? String(entry.hostApi) : "";
    var isDefault = entry.isDefault === true;
    return {
        name: name,
        isLoopback: entry.isLoopback === true,
        isDefault: isDefault,
        numberOfChannels: Number(entry.numberOfChannels) || 0,
        hostApi: hostApi,
        group: group(name, hostApi),
        nameList: displayName(name, hostApi),
        sortScore: sortScore(name, hostApi, isDefault)
    };
}
