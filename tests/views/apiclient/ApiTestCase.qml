import QtQuick 2.15
import QtTest 1.15
import "../../../src/views/js/apiclient.js" as ApiClient

// A test case that sends through the request client and judges what the
// stand-in received. Holds a root window with the parts the client uses.
TestCase {
    id: testCase

    // Generous: requests run while other tests load the machine. A request
    // whose callback never comes fails here instead of hanging the run.
    readonly property int watchdogMs: 30000

    property alias rootWindow: rootWindowItem
    property alias invalidSessions: invalidSessionSpy
    // `this` of every callback sent with send().
    readonly property QtObject context: QtObject { objectName: "request context" }

    Item {
        id: rootWindowItem
        signal invalidSession()
        property QtObject settings: QtObject {
            property string apiHost: standin.api
            property string loginHost: standin.login
        }
    }

    SignalSpy {
        id: invalidSessionSpy
        target: rootWindowItem
        signalName: "invalidSession"
    }

    // Sends one request and waits for its callback; fails on no callback or on
    // more than one. Returns {kind: "success" or "error", value, self}.
    function send(method, url, options) {
        var calls = [];
        options = options ? options : {};
        options.context = context;
        options.success = function (output) { calls.push({ kind: "success", value: output, self: this }); };
        options.error = function (failure) { calls.push({ kind: "error", value: failure, self: this }); };
        new ApiClient.APIRequest()[method](url, options);
        tryVerify(function () { return calls.length > 0; }, watchdogMs, "no callback for " + method + " " + url);
        // A second callback would follow within the same turn of the event loop.
        wait(20);
        compare(calls.length, 1, "callbacks for " + method + " " + url);
        return calls[0];
    }

    // The stand-in's log entry of the request to `path` on `listener` made since `since`.
    function requestEntry(since, listener, path) {
        var entries = standin.entries(since, "request");
        var found = null;
        for (var i = 0; i < entries.length; ++i) {
            if (entries[i].listener === listener && entries[i].path === path) {
                verify(found === null, "one request to " + path);
                found = entries[i];
            }
        }
        verify(found !== null, "the stand-in received " + listener + " " + path);
        return found;
    }

    function header(entry, name) {
        for (var key in entry.headers) {
            if (key.toLowerCase() === name.toLowerCase())
                return entry.headers[key];
        }
        return undefined;
    }

    function utf8Length(text) {
        return unescape(encodeURIComponent(text)).length;
    }

    // Log lines of `level` ("critical" for errors) beginning with "[QML] " + text.
    function logged(level, text) {
        var entries = testLog.entries();
        var count = 0;
        for (var i = 0; i < entries.length; ++i) {
            if (entries[i].level === level && entries[i].message.indexOf("[QML] " + text) === 0)
                ++count;
        }
        return count;
    }

    function loggedLines() {
        return testLog.entries().map(function (e) { return e.level + ": " + e.message; }).join("\n");
    }
}
