import QtQuick 2.15

// Signs in as "u3", then as "u1" three times. The second offer of the broadcast left live is
// answered as the go-live control's "no" does: finished, then looked up again
// in the same handler.
Item {
    property int offers: 0

    function report(event, fields) {
        fields.event = event
        console.log("OD-TEST " + JSON.stringify(fields))
    }

    Connections {
        target: WindowQML
        function onHasRecoverableBroadcast(broadcastInfo) {
            offers += 1
            var fields = { offer: offers, info: broadcastInfo, playlistRows: Playlist.rowCount(),
                           lookedUp: WindowQML.findCurrentLiveBroadcast() }
            if (offers === 2) {
                WindowQML.markAllBroadcastsAsFinished()
                var after = WindowQML.findCurrentLiveBroadcast()
                fields.afterFinishing = after === undefined ? "undefined" : after
            }
            report("offer", fields)
        }
    }

    // After the window object is made: the application connects the playlist
    // to user changes only then.
    Component.onCompleted: Qt.callLater(signIns)

    function signIns() {
        report("signedOut", { playlistRows: Playlist.rowCount(),
                              live: WindowQML.findCurrentLiveBroadcast() === undefined ? "undefined" : "found" })
        WindowQML.setCurrentUserID("u3")
        report("otherUser", { offers: offers, playlistRows: Playlist.rowCount() })
        for (var i = 1; i <= 3; ++i) {
            WindowQML.setCurrentUserID("u1")
            report("signedIn", { time: i, offers: offers, playlistRows: Playlist.rowCount() })
        }
        report("recordings", {
            liveWithFile: WindowQML.broadcastHasRecording("b-live-1"),
            finishedWithoutFile: WindowQML.broadcastHasRecording("b-old-1"),
            otherUsers: WindowQML.broadcastHasRecording("b-live-2"),
            unknown: WindowQML.broadcastHasRecording("b-never")
        })
        Qt.callLater(function() { WindowQML.quitSignalConfirmed() })
    }
}
