import QtQuick 2.15

// Fetches the URL given as the scene's argument with one XMLHttpRequest, as
// the web-API client does, and reports what the script was given: the status,
// the text's length and MD5 at the end, and the longest text it could read on
// the way. Stays open, so that the test can read the program's memory.
Item {
    Component.onCompleted: {
        var xhr = new XMLHttpRequest()
        var longest = 0
        xhr.onreadystatechange = function() {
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
        xhr.open("GET", Qt.application.arguments[2])
        xhr.send()
    }
}
