.pragma library

// TEST STAND-IN for the scene's shared script library "tools.js": only the
// logging the request client calls, written the way that library logs. The
// tests load it in place of the real one only while the real one is missing
// from src/views/js.

function _arguments(list) {
    return Array.prototype.slice.call(list);
}

function _stack() {
    var lines = String(new Error().stack).split("\n");
    return lines.slice(5).join("\n");
}

function logInfo() {
    console.log.apply(console, ["[QML]"].concat(_arguments(arguments)));
}

function logWarn() {
    console.warn.apply(console, ["[QML]"].concat(_arguments(arguments)).concat(["\n" + _stack()]));
}

function logError() {
    console.error.apply(console, ["[QML]"].concat(_arguments(arguments)).concat(["\n" + _stack()]));
}
