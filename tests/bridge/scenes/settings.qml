import QtQuick 2.15

// settings.qml write | read | remove KEY | crashreports | signin
// Works on the settings store through the window object and reports what it
// reads back; quits through the window object's confirmation. "signin" stores
// what a sign-in stores and stays until a second start brings it to the
// front, then stores one more key and quits.
Item {
    Connections {
        target: WindowQML
        function onAppMustBecomeVisible() {
            if (Qt.application.arguments[2] !== "signin")
                return
            WindowQML.settingsSet("ONDELO_USER_DATA/42/soundchecked", "1")
            Qt.callLater(function() { WindowQML.quitSignalConfirmed() })
        }
    }

    function report(event, fields) {
        fields.event = event
        console.log("OD-TEST " + JSON.stringify(fields))
    }

    // Each value with what the scene can tell of its form.
    function describe(key) {
        var v = WindowQML.settingsGet(key)
        return { type: v === null ? "null" : (Array.isArray(v) ? "array" : typeof v), value: v === undefined ? "undefined" : v }
    }

    readonly property var keys: [
        "ONDELO_USER_DATA/42/first_used_app_at",
        "ONDELO_USER_DATA/42/fb_auth_token_expires",
        "ONDELO_USER_DATA/42/mixer/snaptogrid",
        "ONDELO_USER_DATA/42/show_playlist",
        "ONDELO_USER_DATA/42/encoder_options",
        "ONDELO_USER_DATA/42/flag_as_boolean",
        "ONDELO_USER_DATA/42/list",
        "ONDELO_BROADCAST_CATEGORY",
        "ONDELO_AUTHTOKEN"
    ]

    function readAll() {
        var values = {}
        for (var i = 0; i < keys.length; ++i)
            values[keys[i]] = describe(keys[i])
        var firstUse = WindowQML.settingsGet("ONDELO_USER_DATA/42/first_used_app_at")
        var flag = WindowQML.settingsGet("ONDELO_USER_DATA/42/flag_as_boolean")
        report("values", {
            values: values,
            secondsSinceFirstUse: 1765500100 - firstUse,
            booleanIsTruthy: !!flag,
            emptyStringWithDefault: WindowQML.settingsGet("ONDELO_USER_DATA/42/show_playlist", "default"),
            absentIsUndefined: WindowQML.settingsGet("ONDELO_USER_DATA/42/never_written") === undefined,
            absentWithNullDefault: WindowQML.settingsGet("ONDELO_USER_DATA/42/never_written", null) === null,
            absentWithDefault: WindowQML.settingsGet("ONDELO_USER_DATA/42/never_written", "0"),
            apiHost: describe("ONDELO_APIHOST")
        })
    }

    Component.onCompleted: {
        var mode = Qt.application.arguments[2]
        if (mode === "write") {
            WindowQML.settingsSet("ONDELO_USER_DATA/42/first_used_app_at", 1765500000)
            WindowQML.settingsSet("ONDELO_USER_DATA/42/fb_auth_token_expires", 0)
            WindowQML.settingsSet("ONDELO_USER_DATA/42/mixer/snaptogrid", "0")
            WindowQML.settingsSet("ONDELO_USER_DATA/42/show_playlist", "")
            WindowQML.settingsSet("ONDELO_USER_DATA/42/encoder_options",
                                  { hq: { bits_per_second: 128000, aac_aot: 2 }, lq: { bits_per_second: 32000 } })
            WindowQML.settingsSet("ONDELO_USER_DATA/42/flag_as_boolean", false)
            WindowQML.settingsSet("ONDELO_USER_DATA/42/list", [1, "two", { three: 3 }])
            WindowQML.settingsSet("ONDELO_BROADCAST_CATEGORY", 12)
            WindowQML.settingsSet("ONDELO_AUTHTOKEN", "")
            readAll()
        } else if (mode === "read") {
            readAll()
        } else if (mode === "remove") {
            WindowQML.settingsRemove(Qt.application.arguments[3])
            report("removed", {})
        } else if (mode === "signin") {
            WindowQML.settingsSet("ONDELO_AUTHTOKEN", "token-of-42")
            WindowQML.settingsSet("ONDELO_USERID", "42")
            WindowQML.settingsSet("ONDELO_USER_DATA/42/fb_auth_token", "social-token-of-42")
            report("stored", {})
            return
        } else if (mode === "crashreports") {
            WindowQML.setAutoSendCrashReports(true)
            var signedOut = WindowQML.settingsGet("ONDELO_USER_DATA//autosendcrashreports")
            WindowQML.setCurrentUserID("42")
            WindowQML.setAutoSendCrashReports(false)
            report("crashreports", {
                signedOut: signedOut,
                signedOutCollapsed: WindowQML.settingsGet("ONDELO_USER_DATA/autosendcrashreports"),
                signedIn: WindowQML.settingsGet("ONDELO_USER_DATA/42/autosendcrashreports")
            })
        }
        Qt.callLater(function() { WindowQML.quitSignalConfirmed() })
    }
}
