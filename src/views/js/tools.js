.pragma library

// The script library every screen shares: logging, number and time texts,
// the volume law and the picture resolution choice. Stateless.

// Frames of this file are cut from logged call stacks, so a warning shows
// where it was raised, however many helpers of this library it went through.
var kLibraryMarker = "/js/tools.js:";

function joinArguments(args) {
    var parts = ["[QML]"];
    for (var i = 0; i < args.length; ++i)
        parts.push(args[i]);
    return parts;
}

function callerStack() {
    var lines = String(new Error().stack || "").split("\n");
    var kept = [];
    for (var i = 0; i < lines.length; ++i) {
        if (lines[i].length > 0 && lines[i].indexOf(kLibraryMarker) === -1)
            kept.push(lines[i]);
    }
    return kept.join("\n");
}

function logInfo() {
    console.log.apply(console, joinArguments(arguments));
}

function logWarn() {
    var parts = joinArguments(arguments);
    parts.push("\n" + callerStack());
    console.warn.apply(console, parts);
}

function logError() {
    var parts = joinArguments(arguments);
    parts.push("\n" + callerStack());
    console.error.apply(console, parts);
}

// What a listener sends has no bound of its own: a log line carries at most
// this much of it.
var kLogTextLimit = 4000;

// The text cut to `limit` characters followed by "…" when it is longer (a
// character outside the basic plane is never cut in two); shorter, unchanged.
function shortened(text, limit) {
    var value = String(text);
    if (value.length <= limit)
        return value;
    var end = limit;
    var code = value.charCodeAt(end - 1);
    if (code >= 0xD800 && code <= 0xDBFF)
        end -= 1;
    return value.substring(0, end) + "\u2026";
}

function twoDigits(n) {
    return (n < 10 ? "0" : "") + n;
}

function displayDuration(seconds, forceHours) {
    var total = Math.floor(Number(seconds));
    if (!isFinite(total) || total < 0)
        total = 0;
    var hours = Math.floor(total / 3600);
    var minutes = Math.floor((total % 3600) / 60);
    var text = twoDigits(minutes) + ":" + twoDigits(total % 60);
    if (forceHours)
        return twoDigits(hours) + ":" + text;
    if (hours !== 0)
        return hours + ":" + text;
    return text;
}

function roundNumber(n, digits) {
    // Through the exponent notation, so 1.005 rounds to 1.01 like it reads.
    return Number(Math.round(Number(n) + "e" + digits) + "e-" + digits);
}

function getVolumeFromSliderValue(v) {
    if (v <= 0)
        return 0;
    if (v === 80)
        return 1;
    if (v < 80)
        return roundNumber(Math.min(3.1623 * 0.001 * Math.exp(5.757 * v / 80), 1), 3);
    return roundNumber(1 + (v - 80) / 100, 3);
}

function getDbFromVolume(g) {
    var d = 10 * Math.log(g) / Math.LN10;
    if (d > 0)
        return "+ " + d.toFixed(1);
    // Plus zero: a gain just under unity reads "0", never "-0".
    return Math.round(d) + 0;
}

// Levels are 10 x log10 of the peak over full scale; the thresholds of the
// ten LEDs from the bottom up. A peak of 0 or below lights none.
var kLedThresholds = [-30, -25, -20, -15, -10, -7, -5, -3, -1, 0];

function getLedCountFromPeak(peak) {
    var p = Number(peak);
    if (!(p > 0))
        return 0;
    var level = 10 * Math.log(p / 32767) / Math.LN10;
    var count = 0;
    for (var i = 0; i < kLedThresholds.length; ++i) {
        if (level >= kLedThresholds[i])
            count = i + 1;
    }
    return count;
}

// The text shown while a strip's slider is held: "OFF" for silence.
function getGainText(volume) {
    if (!(volume > 0))
        return "OFF";
    return getDbFromVolume(volume) + " dB";
}

function displayUploadProgress(isUploading, percentage, startedAt) {
    if (!isUploading)
        return "";
    if (percentage === -1)
        return "Queued";
    var text = percentage + "% uploaded";
    if (percentage > 0) {
        var elapsed = (Date.now() - startedAt) / 1000;
        text += ", " + displayDuration(Math.floor(elapsed / percentage * (100 - percentage))) + " remaining";
    }
    return text;
}

function convertImagePath(path, scale) {
    var text = String(path);
    var match = /\.(png|gif)$/.exec(text);
    if (!match)
        return path;
    var s = Number(scale);
    var suffix = "_x4";
    if (!(s > 1))   // also a missing or unreadable scale
        suffix = "_x1";
    else if (s <= 1.25)
        suffix = "_x1.25";
    else if (s <= 1.5)
        suffix = "_x1.5";
    else if (s <= 2)
        suffix = "_x2";
    return text.slice(0, match.index) + suffix + match[0];
}

function dynamicSortMultiple() {
    var names = arguments;
    return function (a, b) {
        for (var i = 0; i < names.length; ++i) {
            var x = a[names[i]];
            var y = b[names[i]];
            if (x < y)
                return -1;
            if (x > y)
                return 1;
        }
        return 0;
    };
}

// Pictures and other bundle files are named from the bundle's root ("images/x.png")
// wherever the naming document lives; URLs and absolute paths pass unchanged.
function resourceUrl(path) {
    var text = String(path);
    if (text.length === 0 || /^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(text) || text.charAt(0) === "/")
        return text;
    return "qrc:/" + text;
}

// An id as one segment of a URL path: percent-encoded, so that no id ("a/b",
// "x?y") reaches another path of the service. "" for an id that cannot be
// one segment at all: empty, or "." and "..", which every URL parser takes as
// a step within the path, encoded or not.
function pathSegment(id) {
    var text = String(id);
    if (text === "" || text === "." || text === "..")
        return "";
    return encodeURIComponent(text);
}
