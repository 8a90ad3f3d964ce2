import QtQuick 2.15

// Fetches the URL given as the scene's argument with one XMLHttpRequest, as
// the web-API client does, and reports what the script was given: the status,
// the text's length and MD5 at the end, and the longest text it could read on
// the way. Stays open, so that the test can read the program's memory.
// Optional arguments: the method (a POST or PUT sends a short body), how
// many milliseconds the window's thread stays busy once the headers are in,
// as a long frame keeps it, and, instead, how long after sending the busy
// time starts (the answer still to come).
Item {
    function busy(ms) {
        var until = Date.now() + ms
        while (Date.now() < until) {}
    }

    Timer {
        id: holdTimer
        property int hold: 0
        onTriggered: busy(hold)
    }

    Component.onCompleted: {
        var args = Qt.application.arguments
        var method = args.length > 3 ? args[3] : "GET"
        var hold = args.length > 4 ? parseInt(args[4]) : 0
        var holdAfterSending = args.length > 5 ? parseInt(args[5]) : -1
        var xhr = new XMLHttpRequest()
        var longest = 0
        xhr.onreadystatechange = function() {
            if (xhr.readyState === XMLHttpRequest.HEADERS_RECEIVED && hold > 0 && holdAfterSending < 0)
                busy(hold)
            if (xhr.readyState === XMLHttpRequest.LOADING || xhr.readyState === XMLHttpRequest.DONE)
                longest = Math.max(longest, xhr.responseText.length)
            if (xhr.readyState !== XMLHttpRequest.DONE)
                return
            console.log("OD-TEST " + JSON.stringify({
                event: "fetched",
                status: xhr.status,
                length: xhr.responseText.length,
                longest: longest,
                md5: Qt.md5(xhr.responseText)
            }))
        }
        xhr.open(method, args[2])
        if (method === "POST" || method === "PUT")
            xhr.send("name=value")
        else
            xhr.send()
        if (hold > 0 && holdAfterSending >= 0) {
            holdTimer.hold = hold
            holdTimer.interval = holdAfterSending
            holdTimer.start()
        }
    }
}
