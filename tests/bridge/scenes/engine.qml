import QtQuick 2.15

// engine.qml live HOST PORT MOUNT | recover | queue
// Everything is asked from the completion handler, before the engine's
// thread runs: the requests wait in its queue.
// "live": signs in, sets MP3 at 64 kbit/s and goes live on HOST:PORT MOUNT.
// "recover": signs in and answers the recovery offer of the broadcast left
// live, as the go-live control does, with the eight-argument request.
// "queue": asks for an encoder, no recording and a stop, nothing else.
// Once connected it stays on air for a few seconds, stops, and quits when the
// engine reports the stop.
Item {
    property string mode: Qt.application.arguments[2]
    property bool stopping: false

    function report(event, fields) {
        fields.event = event
        console.log("OD-TEST " + JSON.stringify(fields))
    }

    Connections {
        target: WindowQML
        function onHasRecoverableBroadcast(info) {
            report("offer", { info: info })
            if (mode === "recover")
                WindowQML.startBroadcastExtraParams(info.uid, info.title, info.category_name, info.host, info.port,
                                                    info.mount, info.bitrate, info.quality)
        }
        function onConnectionStatusChanged(status, secondsTilReconnect) {
            report("connectionStatusChanged", { status: status, seconds: secondsTilReconnect })
        }
        function onBroadcastAttempted(success, reconnecting) {
            report("broadcastAttempted", { success: success, reconnecting: reconnecting })
            if (!success)
                Qt.callLater(function() { WindowQML.quitSignalConfirmed() })
            else if (!stopping) {
                stopping = true
                onAir.start()
            }
        }
        function onRecordingStarted(success, filename) {
            report("recordingStarted", { success: success, filename: filename })
        }
        function onBroadcastStopped(uid) {
            report("broadcastStopped", { uid: uid })
            Qt.callLater(function() { WindowQML.quitSignalConfirmed() })
        }
    }

    Timer {
        id: onAir
        interval: 4000
        onTriggered: {
            WindowQML.markAllBroadcastsAsFinished()
            WindowQML.stopBroadcast()
        }
    }

    Component.onCompleted: {
        WindowQML.setCurrentUserID("u1")
        if (mode === "live") {
            WindowQML.setEncoderType("mp3lame")
            WindowQML.setEncoderOptions({ bits_per_second: 64000 })
            WindowQML.startBroadcast("b-mp3", "Engine test", "Music", Qt.application.arguments[3],
                                     parseInt(Qt.application.arguments[4]), Qt.application.arguments[5])
        }
        if (mode === "queue") {
            WindowQML.setEncoderType("mp3lame")
            WindowQML.setRecording(false)
            WindowQML.stopBroadcast()
        }
        report("completion", {})
    }
}
