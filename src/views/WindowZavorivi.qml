import QtQuick 2.12
import QtQuick.Window 2.13
import "Components"
import "js/tools.js" as Tools
import "js/apiclient.js" as ApiClient
import "js/analytics.js" as Analytics

// The user's finished local recordings, newest first: publish one to the
// service, cancel a running upload, open a published one on the web site,
// reveal the file, delete it. A row is built once per broadcast; later
// loads only add broadcasts that are not listed yet.
Window {
    id: windowZavorivi
    objectName: "windowZavorivi"

    readonly property real units: settings.sizeScaling
    readonly property int maxDuration: 43200
    readonly property var monthNames: ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "July", "Aug", "Sept", "Oct", "Nov", "Dec"]
    property alias recordingsModel: recordings
    property alias currentIndex: list.currentIndex

    title: "Ondelo Recordings"
    width: 850 * units
    height: 450 * units
    minimumWidth: width
    maximumWidth: width
    minimumHeight: 200 * units
    color: "#ffffff"

    // A window of its own, as the other top-level windows made in the root scene.
    Component.onCompleted: transientParent = null
    function showAlone() {
        transientParent = null;
        show();
    }

    onVisibleChanged: rootWindow.sendAnalytics("views", "zavorivi", visible ? "hidden" : "displayed")

    function listedUids() {
        var uids = [];
        for (var i = 0; i < recordings.count; ++i)
            uids.push(recordings.get(i).uid);
        return uids;
    }

    function indexOfUid(uid) {
        for (var i = 0; i < recordings.count; ++i) {
            if (recordings.get(i).uid === uid)
                return i;
        }
        return -1;
    }

    function displayDate(seconds) {
        var date = new Date(Number(seconds) * 1000);
        return date.getDate() + " " + monthNames[date.getMonth()] + " " + date.getFullYear();
    }

    // A map carries "durationInSeconds" once its file is read: -1 when the
    // file's length could not be read (its end lost).
    function rowFromBroadcast(broadcast) {
        var read = broadcast.durationInSeconds !== undefined && broadcast.durationInSeconds !== null;
        var duration = Number(broadcast.durationInSeconds);
        return {
            myTitle: broadcast.title !== undefined && broadcast.title !== null ? String(broadcast.title) : "",
            path: broadcast.absolute_path !== undefined && broadcast.absolute_path !== null ? String(broadcast.absolute_path) : "",
            hasLocalFile: broadcast.hasLocalFile === true,
            uid: String(broadcast.uid),
            createdAt: displayDate(broadcast.created_at),
            isUploaded: Number(broadcast.is_uploaded) !== 0,
            isCanceled: false,
            uploading: false,
            uploadProgress: -1,
            uploadError: "",
            uploadStartedAt: 0,
            durationInSeconds: isFinite(duration) && duration > 0 ? duration : 0,
            durationRead: read,
            durationKnown: read && !(duration < 0),
            recordingOpen: broadcast.recordingOpen === true
        };
    }

    // Only a closed recording of a second or more is one to publish: a
    // broadcast whose recording could not be made, or that never got on air,
    // leaves a row with no file or a fragment of silence at 00:00:00. Until
    // its file is read a row is not known to be either. A file whose length
    // cannot be read (its end lost to a power cut) holds a recording all the
    // same: the upload takes no more than twelve hours at its bit rate.
    function isPublishable(row) {
        return row.hasLocalFile && !row.recordingOpen && row.durationRead
            && (!row.durationKnown || row.durationInSeconds >= 1);
    }

    // Whether the row's recording is known to be none to publish.
    function isWithoutRecording(row) {
        return !row.hasLocalFile || (!row.recordingOpen && row.durationRead && !isPublishable(row));
    }

    // The listed row of a recording that its recorder still writes is read
    // again once the file is closed (recordingClosed). Asked by uid: the row
    // has no path while its file is missing, and reading it again then
    // would only bring it back still open.
    function refreshWhenClosed(uid) {
        var index = indexOfUid(uid);
        if (index < 0 || !recordings.get(index).recordingOpen)
            return;
        if (WindowQML.isRecordingOpen(uid))
            return;
        var others = listedUids();
        others.splice(index, 1);
        WindowQML.loadRecordings(others, "");
    }

    function loadRecordings(insertTopUid) {
        WindowQML.loadRecordings(listedUids(), insertTopUid);
    }

    function selectNewestBroadcast() {
        showAlone();
        raise();
        requestActivate();
        if (recordings.count > 0)
            list.currentIndex = 0;
    }

    // A broadcast may be on air (connecting, or continued after a crash, too)
    // while the user works here: its record stays live until the go-live
    // control ends it.
    function markFinishedUnlessLive() {
        if (rootWindow.isOnAir)
            Tools.logInfo("Broadcasting: the live broadcast's record stays live");
        else
            WindowQML.markAllBroadcastsAsFinished();
    }

    function modal(params, handlers) {
        params.window = windowZavorivi;
        rootWindow.createModal(params, handlers);
    }

    function showMissingFile() {
        modal({
            textMain: "This recording does not exist",
            textDetails: "This broadcast may have been deleted or become unavailable.",
            buttonsInfo: [{ text: "Got it" }]
        }, {});
    }

    function publish(index) {
        var row = recordings.get(index);
        if (row.recordingOpen)
            return;
        if (!isPublishable(row)) {
            showMissingFile();
            return;
        }
        if (row.durationInSeconds > maxDuration) {
            modal({
                textMain: "Publish broadcast?",
                textDetails: "This broadcast is more than twelve hours long. Only the first twelve hours will be published.",
                buttonsInfo: [{ text: "Continue" }, { text: "Cancel" }]
            }, {
                clicked: function (pressedButton) {
                    if (pressedButton === 0)
                        startUpload(row.uid);
                }
            });
            return;
        }
        startUpload(row.uid);
    }

    function startUpload(uid) {
        var index = indexOfUid(uid);
        if (index < 0)
            return;
        rootWindow.sendAnalytics("zavorivi", "upload", "started");
        recordings.setProperty(index, "isCanceled", false);
        recordings.setProperty(index, "uploading", true);
        recordings.setProperty(index, "uploadError", "");
        recordings.setProperty(index, "uploadProgress", -1);
        recordings.setProperty(index, "uploadStartedAt", Date.now());
        var url = settings.apiHost + "/broadcasts/" + uid + "/new_upload?extension=mp3";
        Tools.logInfo("API call to save broadcast on url : " + url);
        var request = new ApiClient.APIRequest();
        request.get(url, {
            data: {},
            success: function (reply) {
                if (indexOfUid(uid) < 0 || recordings.get(indexOfUid(uid)).isCanceled)
                    return;
                WindowQML.uploadRecordingToZavorivi(uid, String(reply.url), reply.fields ? reply.fields : {},
                                                    reply.headers ? reply.headers : {}, maxDuration);
            },
            error: function (answer) {
                var message = answer.responseObject && answer.responseObject.error
                    ? answer.responseObject.error : "An unexpected, unknown error occurred.";
                Tools.logError("New upload request failed: " + message);
                handleUploadError(uid, message, "New upload request failed, response: " + answer.responseText);
                handleUploadFinished(uid, "", 0, 0);
                rootWindow.sendAnalytics("dev_err_tracking", "zavorivi", "api_new_upload_failed");
            }
        });
    }

    function confirmUpload(uid, md5, seconds, bytes) {
        var request = new ApiClient.APIRequest();
        request.post(settings.apiHost + "/broadcasts/" + uid + "/uploaded", {
            data: { duration: seconds, bytes: bytes, md5: md5 },
            // Whatever a successful answer holds: nothing of it is read.
            expect: "any",
            success: function () {
                WindowQML.markBroadcastAsUploaded(uid);
                markFinishedUnlessLive();
                var index = indexOfUid(uid);
                if (index < 0)
                    return;
                recordings.setProperty(index, "isUploaded", true);
                recordings.setProperty(index, "uploading", false);
                recordings.setProperty(index, "uploadProgress", -1);
            },
            error: function (answer) {
                rootWindow.sendAnalytics("dev_err_tracking", "upload", "api_uploaded_failed");
                var message = answer.responseObject && answer.responseObject.error
                    ? answer.responseObject.error : "Internal error";
                var index = indexOfUid(uid);
                if (index < 0)
                    return;
                recordings.setProperty(index, "uploadError", "Failed: Finalize upload request failed (" + message + ")");
                recordings.setProperty(index, "uploading", false);
                recordings.setProperty(index, "uploadProgress", -1);
            }
        });
    }

    function handleUploadError(uid, error, technicalError) {
        Tools.logError("onUploadError - error : " + technicalError);
        var index = indexOfUid(uid);
        if (index < 0 || recordings.get(index).isCanceled)
            return;
        rootWindow.sendAnalytics("zavorivi", "upload_error", technicalError);
        recordings.setProperty(index, "uploadError", "Failed: " + technicalError);
    }

    function handleUploadFinished(uid, md5, seconds, bytes) {
        Tools.logInfo("onUploadFinished - broadcast '" + uid + "' - numberOfSeconds : " + seconds
                      + " - numberOfBytes : " + bytes);
        var index = indexOfUid(uid);
        if (index < 0)
            return;
        var row = recordings.get(index);
        if (row.uploadError === "" && !row.isCanceled) {
            rootWindow.sendAnalytics("zavorivi", "upload", "success");
            confirmUpload(uid, md5, seconds, bytes);
        } else {
            rootWindow.sendAnalytics("zavorivi", "upload", "failed");
            recordings.setProperty(index, "uploading", false);
            recordings.setProperty(index, "uploadProgress", -1);
        }
    }

    function cancel(index) {
        var uid = recordings.get(index).uid;
        modal({
            textMain: "Stop upload?",
            textDetails: "This broadcast has not finished uploading. Are you sure you want to stop?",
            buttonsInfo: [{ text: "Stop" }, { text: "Continue uploading" }]
        }, {
            clicked: function (pressedButton) {
                var current = indexOfUid(uid);
                if (pressedButton !== 0 || current < 0)
                    return;
                rootWindow.sendAnalytics("zavorivi", "upload", "cancelled");
                recordings.setProperty(current, "isCanceled", true);
                WindowQML.cancelUploadingToZavorivi(uid);
            }
        });
    }

    function goTo(index) {
        WindowQML.openURLInBrowser(Analytics.getUrlWithGoogleCampaign(settings.loginHost + "/broadcasts/" + recordings.get(index).uid,
                             "recordings_window", "go_to_button", settings.appVersion));
    }

    function reveal(index) {
        list.currentIndex = index;
        var row = recordings.get(index);
        if (!row.hasLocalFile) {
            showMissingFile();
            return;
        }
        WindowQML.revealFile(row.path);
        rootWindow.sendAnalytics("zavorivi", "file", "reveal");
    }

    function remove(index) {
        if (index < 0 || index >= recordings.count)
            return;
        var row = recordings.get(index);
        var uid = row.uid;
        rootWindow.sendAnalytics("zavorivi", "delete", "dialog_shown");
        if (!row.hasLocalFile && row.isUploaded) {
            deleteNow(uid);
            return;
        }
        modal({
            textMain: "Delete broadcast?",
            textDetails: "This will remove your local recording permanently. Do you want to continue?",
            buttonsInfo: [{ text: "Delete" }, { text: "Cancel" }]
        }, {
            clicked: function (pressedButton) {
                if (pressedButton === 0) {
                    rootWindow.sendAnalytics("zavorivi", "delete", "confirmed");
                    deleteNow(uid);
                } else {
                    rootWindow.sendAnalytics("zavorivi", "delete", "cancelled");
                }
            }
        });
    }

    function deleteNow(uid) {
        WindowQML.deleteBroadcast(uid);
        markFinishedUnlessLive();
        var index = indexOfUid(uid);
        if (index >= 0)
            recordings.remove(index);
        rootWindow.sendAnalytics("zavorivi", "file", "delete");
    }

    ListModel { id: recordings }

    Connections {
        target: rootWindow
        function onShowZavorivi() { windowZavorivi.loadRecordings("") }
        function onInsertZavoriviItem(uid) { windowZavorivi.loadRecordings(uid) }
        // The window outlives the session: the next user must not see these rows.
        function onLogout(oldUserId) {
            windowZavorivi.hide();
            recordings.clear();
        }
    }

    Connections {
        target: WindowQML
        // A row arrives first as listed, then again with its duration once
        // its file is read. Reading a file can take long: a duration only
        // fills in a row that is listed now, never brings back one deleted
        // meanwhile or one of a user who has signed out since.
        function onRecordingDataLoaded(broadcast, insertTop) {
            if (!broadcast || broadcast.uid === undefined || !rootWindow.isLoggedIn)
                return;
            var uid = String(broadcast.uid);
            var row = rowFromBroadcast(broadcast);
            var index = indexOfUid(uid);
            if (index < 0 && row.durationRead)
                return;
            if (index >= 0) {
                var durationFields = ["durationInSeconds", "durationRead", "durationKnown"];
                if (!recordings.get(index).recordingOpen) {
                    // A listed row only gains its duration once its file is read.
                    if (row.durationRead) {
                        for (var d = 0; d < durationFields.length; ++d)
                            recordings.setProperty(index, durationFields[d], row[durationFields[d]]);
                    }
                    return;
                }
                // Listed while its file was still being written: it takes
                // what the file holds now.
                var fields = ["path", "hasLocalFile", "recordingOpen"].concat(durationFields);
                for (var i = 0; i < fields.length; ++i)
                    recordings.setProperty(index, fields[i], row[fields[i]]);
            } else if (insertTop) {
                recordings.insert(0, row);
            } else {
                recordings.append(row);
            }
            // Closed while its map was on the way.
            if (row.recordingOpen)
                windowZavorivi.refreshWhenClosed(uid);
        }
        function onRecordingClosed(uid) { windowZavorivi.refreshWhenClosed(uid) }
        function onUploadProgress(uid, sent, total) {
            var index = indexOfUid(uid);
            if (index < 0 || total <= 0)
                return;
            recordings.setProperty(index, "uploadProgress", Math.min(100, Tools.roundNumber(sent / total * 100, 1)));
        }
        function onUploadError(uid, error, technicalError) { windowZavorivi.handleUploadError(uid, error, technicalError) }
        function onUploadFinished(uid, md5, seconds, bytes) { windowZavorivi.handleUploadFinished(uid, md5, seconds, bytes) }
        function onUploadCancelled(uid) {
            var index = indexOfUid(uid);
            if (index < 0)
                return;
            recordings.setProperty(index, "uploading", false);
            recordings.setProperty(index, "uploadProgress", -1);
        }
    }

    Shortcut {
        sequences: ["Esc", "Ctrl+W"]
        onActivated: windowZavorivi.hide()
    }

    Rectangle {
        id: header
        width: parent.width
        height: 50 * units
        color: "#f5f5f5"
        TextStyledAvenirHeavy {
            anchors.left: parent.left
            anchors.leftMargin: 20 * units
            anchors.verticalCenter: parent.verticalCenter
            text: (recordings.count > 0 ? "Recordings" : "No recordings").toUpperCase()
            color: "#1a1a1a"
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: "#e0e0e0"
        }
    }

    ListView {
        id: list
        objectName: "recordingsList"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        focus: true
        model: recordings
        currentIndex: -1
        boundsBehavior: Flickable.StopAtBounds

        Keys.onReleased: {
            if (event.key === Qt.Key_Backspace || event.key === Qt.Key_Delete) {
                windowZavorivi.remove(list.currentIndex);
                event.accepted = true;
            }
        }

        delegate: Rectangle {
            id: row
            width: list.width
            height: 60 * units
            color: ListView.isCurrentItem ? "#f7f7f7" : "#ffffff"
            readonly property bool publishable: windowZavorivi.isPublishable(model)
            readonly property string statusText: model.isUploaded ? "Published"
                                               : model.uploadError !== "" ? model.uploadError
                                               : model.recordingOpen ? "Saving the recording..."
                                               : !model.uploading && windowZavorivi.isWithoutRecording(model) ? "No recording"
                                               : Tools.displayUploadProgress(model.uploading, model.uploadProgress, model.uploadStartedAt)

            MouseArea {
                anchors.fill: parent
                onPressed: { list.currentIndex = index; list.forceActiveFocus(); }
            }
            Column {
                anchors.left: parent.left
                anchors.leftMargin: 20 * units
                anchors.verticalCenter: parent.verticalCenter
                width: 330 * units
                spacing: 4 * units
                TextStyledAvenirHeavy {
                    width: parent.width
                    elide: Text.ElideRight
                    text: model.myTitle
                    color: "#1a1a1a"
                }
                // Blank until the file is read, and for a file whose length
                // cannot be read.
                TextStyledAvenir {
                    objectName: "recordingDuration"
                    text: model.durationRead && model.durationKnown ? Tools.displayDuration(model.durationInSeconds, true) : ""
                    color: "#808080"
                }
            }
            Column {
                x: 370 * units
                anchors.verticalCenter: parent.verticalCenter
                width: 200 * units
                spacing: 4 * units
                TextStyledAvenir {
                    text: model.createdAt
                    color: "#1a1a1a"
                }
                TextStyledAvenir {
                    objectName: "recordingStatus"
                    width: parent.width
                    elide: Text.ElideRight
                    text: row.statusText
                    color: model.uploadError !== "" ? "#f03e45" : "#808080"
                }
                Rectangle {
                    visible: model.uploading
                    width: parent.width
                    height: 3 * units
                    color: "#e0e0e0"
                    Rectangle {
                        height: parent.height
                        width: parent.width * Math.max(0, Math.min(100, model.uploadProgress)) / 100
                        color: "#f03e45"
                    }
                }
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 20 * units
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8 * units
                Repeater {
                    model: [
                        { label: row.publishLabel, action: "primary" },
                        { label: "Show", action: "show" },
                        { label: "Delete", action: "delete" }
                    ]
                    delegate: Rectangle {
                        // No "Publish" on a row without a recording to publish.
                        visible: modelData.label !== ""
                        width: 70 * units
                        height: 26 * units
                        radius: 3 * units
                        color: modelData.action === "delete" ? "#ffffff" : "#1a1a1a"
                        border.color: "#1a1a1a"
                        border.width: 1
                        TextStyledAvenir {
                            anchors.centerIn: parent
                            text: modelData.label
                            color: modelData.action === "delete" ? "#1a1a1a" : "#ffffff"
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: row.hasLocalFile ? Qt.PointingHandCursor : Qt.ForbiddenCursor
                            onClicked: row.act(modelData.action, modelData.label)
                        }
                    }
                }
            }
            readonly property bool hasLocalFile: model.hasLocalFile
            readonly property string publishLabel: model.isUploaded ? "Go To"
                                                 : model.uploading ? "Cancel"
                                                 : publishable ? "Publish" : ""
            function act(action, label) {
                if (action === "show")
                    windowZavorivi.reveal(index);
                else if (action === "delete")
                    windowZavorivi.remove(index);
                else if (label === "Go To")
                    windowZavorivi.goTo(index);
                else if (label === "Cancel")
                    windowZavorivi.cancel(index);
                else
                    windowZavorivi.publish(index);
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: "#eeeeee"
            }
        }
    }

    ScrollBar {
        flickable: list
        anchors.top: list.top
        anchors.bottom: list.bottom
        anchors.right: parent.right
    }
}
