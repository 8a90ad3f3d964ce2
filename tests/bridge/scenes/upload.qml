import QtQuick 2.15

// upload.qml URL [cancel]
// Signs in as "u1" and uploads the recording of "b-live-1" to URL; with
// "cancel", cancels it at the first progress report. Reports every upload
// signal in the order the scene hears it, and quits once the upload is over.
Item {
    property int sequence: 0
    property bool cancelAtFirstProgress: Qt.application.arguments[3] === "cancel"
    property bool cancelled: false

    function report(event, fields) {
        fields.event = event
        fields.sequence = ++sequence
        console.log("OD-TEST " + JSON.stringify(fields))
    }

    function quitSoon() { Qt.callLater(function() { WindowQML.quitSignalConfirmed() }) }

    Connections {
        target: WindowQML
        function onUploadProgress(broadcastId, bytesSent, bytesTotal) {
            if (cancelAtFirstProgress && !cancelled) {
                cancelled = true
                report("uploadProgress", { uid: broadcastId, sent: bytesSent, total: bytesTotal })
                WindowQML.cancelUploadingToZavorivi(broadcastId)
            }
        }
        function onUploadError(broadcastId, error, technicalError) {
            report("uploadError", { uid: broadcastId, error: error, technicalError: technicalError })
        }
        function onUploadFinished(broadcastId, md5, numberOfSeconds, numberOfBytes) {
            report("uploadFinished", { uid: broadcastId, md5: md5, seconds: numberOfSeconds, bytes: numberOfBytes })
            quitSoon()
        }
        function onUploadCancelled(broadcastId) {
            report("uploadCancelled", { uid: broadcastId })
            quitSoon()
        }
    }

    Component.onCompleted: {
        WindowQML.setCurrentUserID("u1")
        WindowQML.uploadRecordingToZavorivi("b-live-1", Qt.application.arguments[2],
                                            { title: "Night show" }, { "X-Scene": "upload" }, 3600)
    }
}
