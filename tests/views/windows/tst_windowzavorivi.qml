import QtQuick 2.12
import QtTest 1.2
import "qrc:/"
import "qrc:/js/tools.js" as Tools

// The root window as far as the recordings window reaches it: dialogs kept
// with their handlers so a test can answer them, analytics hits recorded.
Item {
    id: rootWindow

    property bool isBroadcasting: false
    property bool isLoggedIn: true
    property string currentBroadcastUid: ""
    // As the main window has it.
    readonly property bool isOnAir: isBroadcasting || currentBroadcastUid !== ""
    property var modals: []
    property var hits: []
    signal showZavorivi()
    signal insertZavoriviItem(string uid)
    signal logout(string oldUserId)

    function createModal(params, signals) { modals.push({ params: params, signals: signals }); return true }
    function answer(button) { modals[modals.length - 1].signals.clicked(button) }
    function sendAnalytics(category, name, label, value) { hits.push([category, name, label, value]) }

    QtObject {
        id: settings
        property real sizeScaling: 1
        property real imgScaling: 1
        // Nothing answers here: every request of the window fails at once.
        property string apiHost: "http://127.0.0.1:9"
        property string loginHost: "http://127.0.0.1:9"
        property string appVersion: "31.5"
    }

    WindowZavorivi { id: recordingsWindow }

    TestCase {
        name: "WindowZavorivi"

        function map(uid, fields) {
            var broadcast = { uid: uid, title: "Show " + uid, absolute_path: "/rec/" + uid + ".mp3", hasLocalFile: true,
                              created_at: Math.floor(new Date(2026, 11, 5, 12).getTime() / 1000), is_uploaded: 0,
                              durationInSeconds: 60 }
            for (var name in fields)
                broadcast[name] = fields[name]
            return broadcast
        }
        // As the recordings manager hands a row over: listed first, then
        // with its duration once its file is read (unless it has none).
        function broadcast(uid, fields) {
            var listed = map(uid, fields)
            var seconds = listed.durationInSeconds
            delete listed.durationInSeconds
            WindowQML.recordingDataLoaded(listed, false)
            if (seconds !== undefined)
                readDuration(uid, fields, seconds)
        }
        function readDuration(uid, fields, seconds) {
            var read = map(uid, fields)
            read.durationInSeconds = seconds
            WindowQML.recordingDataLoaded(read, false)
        }
        function row(uid) { return recordingsWindow.recordingsModel.get(recordingsWindow.indexOfUid(uid)) }
        function callsOf(name) { return WindowQML.calls.filter(function (c) { return c[0] === name }) }

        function init() {
            recordingsWindow.recordingsModel.clear()
            rootWindow.modals = []
            rootWindow.hits = []
            rootWindow.isBroadcasting = false
            rootWindow.currentBroadcastUid = ""
            rootWindow.isLoggedIn = true
            WindowQML.calls = []
            WindowQML.openRecordings = []
        }

        function test_rowsAreBuiltOncePerBroadcast() {
            broadcast("a", {})
            broadcast("b", { is_uploaded: 1, durationInSeconds: undefined })
            broadcast("a", { title: "again" })
            WindowQML.recordingDataLoaded({ uid: "top", title: "Newest", created_at: 0 }, true)
            var model = recordingsWindow.recordingsModel
            compare(model.count, 3)
            compare(model.get(0).uid, "top")
            compare(row("a").myTitle, "Show a")
            compare(row("a").createdAt, "5 Dec 2026")
            compare(row("b").isUploaded, true)
            compare(row("b").durationInSeconds, 0)
            compare(row("a").uploadProgress, -1)
            // Each showing asks only for what is not listed yet.
            rootWindow.showZavorivi()
            rootWindow.insertZavoriviItem("c")
            compare(callsOf("loadRecordings"), [["loadRecordings", ["top", "a", "b"], ""],
                                                ["loadRecordings", ["top", "a", "b"], "c"]])
            // Another user's session starts from an empty list.
            rootWindow.logout("7")
            compare(model.count, 0)
        }

        // A row shows as listed; its duration fills in once its file is read,
        // and nothing else of the row changes.
        function test_durationFillsInLater() {
            broadcast("late", { durationInSeconds: undefined })
            compare(row("late").durationInSeconds, 0)
            recordingsWindow.recordingsModel.setProperty(recordingsWindow.indexOfUid("late"), "uploadProgress", 12.5)
            broadcast("late", { title: "changed", durationInSeconds: 125 })
            compare(recordingsWindow.recordingsModel.count, 1)
            compare(row("late").durationInSeconds, 125)
            compare(row("late").myTitle, "Show late")
            compare(row("late").uploadProgress, 12.5)
        }

        // A file's read can take long: its duration fills in only a row
        // listed now. A row deleted meanwhile stays deleted, and the rows of
        // a user who signed out are not listed for the next one.
        function test_durationOnlyFillsAListedRow_data() {
            return [{ tag: "row deleted while read", signOut: false },
                    { tag: "user signed out while read", signOut: true }]
        }
        function test_durationOnlyFillsAListedRow(data) {
            var model = recordingsWindow.recordingsModel
            broadcast("read", { durationInSeconds: undefined })
            broadcast("kept", { durationInSeconds: undefined })
            if (data.signOut) {
                rootWindow.isLoggedIn = false
                rootWindow.logout("1")
                // Signed out, nothing is listed.
                broadcast("late", { durationInSeconds: undefined })
                compare(model.count, 0)
                rootWindow.isLoggedIn = true
                broadcast("next", { durationInSeconds: 5 })
            } else {
                recordingsWindow.remove(recordingsWindow.indexOfUid("read"))
                rootWindow.answer(0)
                compare(callsOf("deleteBroadcast"), [["deleteBroadcast", "read"]])
            }
            readDuration("read", {}, 125)
            readDuration("kept", {}, 42)
            compare(recordingsWindow.indexOfUid("read"), -1)
            if (data.signOut) {
                compare(model.count, 1)
                compare(row("next").durationInSeconds, 5)
            } else {
                compare(model.count, 1)
                compare(row("kept").durationInSeconds, 42)
            }
            // Nor does showing the window take them as listed.
            rootWindow.showZavorivi()
            compare(callsOf("loadRecordings"), [["loadRecordings", data.signOut ? ["next"] : ["kept"], ""]])
        }

        // Publish is offered once the file is read and holds a recording: a
        // second or more, or a length that cannot be read (its end lost).
        // "No recording" only once that is known.
        function test_publishableOnceRead_data() {
            return [{ tag: "not read yet", fields: { durationInSeconds: undefined }, publishable: false, without: false, shown: "" },
                     { tag: "a second", fields: { durationInSeconds: 1 }, publishable: true, without: false, shown: "00:00:01" },
                     { tag: "length not known", fields: { durationInSeconds: -1 }, publishable: true, without: false, shown: "" },
                     { tag: "a fragment under a second", fields: { durationInSeconds: 0 }, publishable: false, without: true, shown: "00:00:00" },
                     { tag: "no file, not read yet", fields: { durationInSeconds: undefined, hasLocalFile: false },
                       publishable: false, without: true, shown: "" },
                     { tag: "no file", fields: { durationInSeconds: 0, hasLocalFile: false }, publishable: false, without: true, shown: "00:00:00" }]
        }
        function test_publishableOnceRead(data) {
            broadcast("p", data.fields)
            compare(recordingsWindow.isPublishable(row("p")), data.publishable)
            compare(recordingsWindow.isWithoutRecording(row("p")), data.without)
            compare(row("p").durationRead && row("p").durationKnown ? Tools.displayDuration(row("p").durationInSeconds, true) : "",
                    data.shown)
            recordingsWindow.publish(0)
            compare(callsOf("loadRecordings").length, 0)
            compare(rootWindow.modals.length, data.publishable ? 0 : 1)
            compare(rootWindow.hits.length, data.publishable ? 1 : 0)
            // The upload slot request fails here; done before the next case.
            if (data.publishable)
                tryVerify(function () { return row("p").uploadError !== "" && !row("p").uploading })
        }

        // A row listed without its duration, read later: Publish follows
        // the read.
        function test_publishFollowsTheRead() {
            broadcast("r", { durationInSeconds: undefined })
            verify(!recordingsWindow.isPublishable(row("r")))
            verify(!recordingsWindow.isWithoutRecording(row("r")))
            broadcast("r", { durationInSeconds: -1 })
            verify(recordingsWindow.isPublishable(row("r")))
        }

        // A recording its recorder still holds, with no file yet (a disk
        // that hangs at creation) or none any more: listed without a path,
        // it is read again only once its recorder lets go, not over and over
        // while it is held.
        function test_openRecordingWithoutFileIsReadOnceClosed() {
            WindowQML.openRecordings = ["held"]
            broadcast("held", { recordingOpen: true, hasLocalFile: false, absolute_path: undefined, durationInSeconds: undefined })
            broadcast("other", {})
            compare(row("held").path, "")
            compare(callsOf("isRecordingOpen"), [["isRecordingOpen", "held"]])
            compare(callsOf("loadRecordings"), [])
            // As a reload would bring it back while it is held.
            broadcast("held", { recordingOpen: true, hasLocalFile: false, absolute_path: undefined, durationInSeconds: undefined })
            compare(callsOf("loadRecordings"), [])
            verify(!recordingsWindow.isPublishable(row("held")))

            WindowQML.openRecordings = []
            WindowQML.recordingClosed("held")
            compare(callsOf("loadRecordings"), [["loadRecordings", ["other"], ""]])
            broadcast("held", { durationInSeconds: undefined })
            compare(row("held").recordingOpen, false)
            compare(row("held").path, "/rec/held.mp3")
            verify(!recordingsWindow.isPublishable(row("held")))
            verify(!recordingsWindow.isWithoutRecording(row("held")))
            broadcast("held", { durationInSeconds: 42 })
            verify(recordingsWindow.isPublishable(row("held")))
            compare(callsOf("loadRecordings").length, 1)
        }

        function test_monthNames_data() {
            var names = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "July", "Aug", "Sept", "Oct", "Nov", "Dec"]
            return names.map(function (name, month) { return { tag: name, month: month, name: name } })
        }
        function test_monthNames(data) {
            compare(recordingsWindow.displayDate(new Date(2025, data.month, 28, 12).getTime() / 1000),
                    "28 " + data.name + " 2025")
        }

        function test_twelveHourQuestion_data() {
            return [{ tag: "exactly twelve hours", seconds: 43200, asks: false },
                    { tag: "a second longer", seconds: 43201, asks: true }]
        }
        function test_twelveHourQuestion(data) {
            broadcast("long", { durationInSeconds: data.seconds })
            recordingsWindow.publish(0)
            var asked = rootWindow.modals.filter(function (m) { return m.params.textMain === "Publish broadcast?" })
            compare(asked.length, data.asks ? 1 : 0)
            if (data.asks) {
                compare(row("long").uploading, false)
                rootWindow.answer(0)
            }
            compare(rootWindow.hits[0], ["zavorivi", "upload", "started", undefined])
            // The upload slot request fails here: the row is idle with the request's text.
            tryVerify(function () { return row("long").uploadError.indexOf("Failed: New upload request failed, response: ") === 0 })
            compare(row("long").uploading, false)
            compare(row("long").uploadProgress, -1)
            verify(rootWindow.hits.some(function (h) { return h[1] === "zavorivi" && h[2] === "api_new_upload_failed" }))
        }

        function test_progressErrorAndCancel() {
            broadcast("u", {})
            var model = recordingsWindow.recordingsModel
            model.setProperty(0, "uploading", true)
            WindowQML.uploadProgress("u", 1, 3)
            compare(row("u").uploadProgress, 33.3)
            WindowQML.uploadProgress("u", 5, 0)
            compare(row("u").uploadProgress, 33.3)
            WindowQML.uploadProgress("u", 4, 3)
            compare(row("u").uploadProgress, 100)
            WindowQML.uploadError("u", "Upload failed", "HTTP 500")
            compare(row("u").uploadError, "Failed: HTTP 500")
            WindowQML.uploadFinished("u", "", 0, 0)
            compare(row("u").uploading, false)
            compare(row("u").uploadProgress, -1)
            verify(rootWindow.hits.some(function (h) { return h[1] === "upload" && h[2] === "failed" }))
            // A cancelled upload ignores the errors that follow.
            model.setProperty(0, "uploadError", "")
            model.setProperty(0, "uploading", true)
            recordingsWindow.cancel(0)
            compare(rootWindow.modals[rootWindow.modals.length - 1].params.textMain, "Stop upload?")
            rootWindow.answer(0)
            compare(callsOf("cancelUploadingToZavorivi"), [["cancelUploadingToZavorivi", "u"]])
            WindowQML.uploadError("u", "Upload cancelled", "Operation canceled")
            WindowQML.uploadCancelled("u")
            compare(row("u").uploadError, "")
            compare(row("u").uploading, false)
        }

        // The broadcast on air keeps its live record whatever this window
        // does, also while its first connection is made (after "Continue"
        // too): the go-live control holds its uid before the stream connects.
        function test_deleteFinishesRecordsUnlessLive_data() {
            return [{ tag: "off air", live: false, uid: "", marks: 1 },
                    { tag: "on air", live: true, uid: "b1", marks: 0 },
                    { tag: "connecting", live: false, uid: "b1", marks: 0 }]
        }
        function test_deleteFinishesRecordsUnlessLive(data) {
            broadcast("d", {})
            rootWindow.isBroadcasting = data.live
            rootWindow.currentBroadcastUid = data.uid
            recordingsWindow.remove(0)
            compare(rootWindow.modals[0].params.textMain, "Delete broadcast?")
            rootWindow.answer(0)
            compare(callsOf("deleteBroadcast"), [["deleteBroadcast", "d"]])
            compare(callsOf("markAllBroadcastsAsFinished").length, data.marks)
            compare(recordingsWindow.recordingsModel.count, 0)
        }

        function test_missingFileAndUploadedWithoutFile() {
            broadcast("gone", { hasLocalFile: false, is_uploaded: 1 })
            recordingsWindow.reveal(0)
            compare(rootWindow.modals[0].params.textMain, "This recording does not exist")
            compare(callsOf("revealFile").length, 0)
            // Uploaded and without a file: deleted at once.
            recordingsWindow.remove(0)
            compare(rootWindow.modals.length, 1)
            compare(callsOf("deleteBroadcast"), [["deleteBroadcast", "gone"]])
            broadcast("here", {})
            recordingsWindow.reveal(0)
            compare(callsOf("revealFile"), [["revealFile", "/rec/here.mp3"]])
        }

        function test_visibilityLabels() {
            recordingsWindow.show()
            recordingsWindow.hide()
            var views = rootWindow.hits.filter(function (h) { return h[0] === "views" })
            compare(views, [["views", "zavorivi", "hidden", undefined], ["views", "zavorivi", "displayed", undefined]])
        }
    }
}
