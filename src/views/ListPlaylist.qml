import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.3
import Ondelo 1.0
import "Components"
import "js/tools.js" as Tools
import "js/apiclient.js" as ApiClient

// The playlist panel under the mixer: the header that adds sounds, the
// control bar, and the list with its keys, menu, dragging and drops. While
// live, a track kept playing for five seconds is reported as the one now
// playing.
Item {
    id: panel
    objectName: "listPlaylist"

    readonly property real units: settings.sizeScaling
    readonly property real headerHeight: 30 * units
    readonly property real controlBarHeight: 40 * units
    readonly property real rowHeight: 45 * units
    readonly property real rowSpacing: 1 * units
    readonly property real rowPitch: rowHeight + rowSpacing
    readonly property int maxVisibleRows: {
        var height = Screen.height / settings.sizeScaling;
        return height < 850 ? 5 : (height < 1020 ? 7 : 10);
    }
    readonly property var acceptedExtensions: ["mp3", "wav", "aif", "aiff", "flac", "ogg", "m4a"]
    readonly property bool isPlaying: Playlist.state === PlaylistClass.PLAYLIST_STATE_PLAYING
    readonly property bool isPaused: Playlist.state === PlaylistClass.PLAYLIST_STATE_PAUSED
    readonly property int count: list.count
    property bool controlsOpen: false
    property bool listOpen: rootWindow.isPlaylistVisible
    property var currentItemInfo: null
    // A track that began off air is never reported, even once the broadcast starts.
    property bool currentItemStartedLive: false
    property alias nowPlayingTimer: nowPlayingTimer
    property alias list: list
    property alias fileDialog: fileDialog
    property alias contextMenu: contextMenu

    width: 600 * units
    height: headerHeight + controlBarHeight * controlBarReveal
            + (listOpen ? Math.min(Math.max(count, 1), maxVisibleRows) * rowPitch : 0)
    clip: true
    property real controlBarReveal: 0

    function headerText() {
        if (count === 0)
            return "ADD SOUNDS";
        return (count < 10 ? "0" : "") + count + " SOUND" + (count > 1 ? "S" : "");
    }

    function pathFromUrl(url) {
        var text = String(url);
        var path;
        if (Qt.platform.os === "osx") {
            if (/\/\.file/.test(text))
                path = decodeURIComponent(decodeURI(WindowQML.resolveMacFileReferenceURL(text)));
            else
                path = decodeURI(text);
            if (path.indexOf("file://") === 0)
                path = path.substring(7);
            return path;
        }
        // The file system's bytes as they are, a name that is not UTF-8 too
        // (which decodeURIComponent throws on).
        return Playlist.pathFromUrl(url);
    }

    function isAccepted(path) {
        var dot = path.lastIndexOf(".");
        if (dot < 0 || dot < path.lastIndexOf("/"))
            return false;
        return acceptedExtensions.indexOf(path.substring(dot + 1).toLowerCase()) >= 0;
    }

    // Adds the files in their order at `insertAtIndex` (-1: at the end);
    // false when every file was refused.
    function addTracks(urls, insertAtIndex) {
        var index = insertAtIndex === undefined ? -1 : insertAtIndex;
        var rejected = 0;
        var total = urls ? urls.length : 0;
        for (var i = 0; i < total; ++i) {
            // One URL that cannot be read costs that file only, not the rest.
            var path = "";
            try {
                path = pathFromUrl(urls[i]);
            } catch (error) {
                Tools.logWarn("Playlist: cannot read the URL " + urls[i] + " : " + error);
            }
            if (!path || !isAccepted(path) || !Playlist.addItem(path, index)) {
                ++rejected;
                continue;
            }
            if (index !== -1)
                ++index;
        }
        var result = !(total > 0 && rejected === total);
        if (rejected > 0) {
            rootWindow.createModal({
                textMain: rejected === total ? "Unsupported file format." : rejected + " file(s) could not be added.",
                textDetails: "Playlist currently supports MP3, WAV, AIFF, FLAC and OGG formats",
                buttonsInfo: [{ text: "Got it" }]
            }, {});
        }
        Playlist.save();
        Playlist.reset();
        return result;
    }

    function openFileDialog() {
        rootWindow.sendAnalytics("playlist", "add_tracks", "clicked");
        fileDialog.open();
    }

    function playPause() {
        if (isPlaying || isPaused)
            Playlist.pauseOrResume();
        else
            Playlist.start();
    }

    function playSelected() {
        if (list.currentIndex < 0)
            return;
        Tools.logInfo("Trying to play item at index " + list.currentIndex);
        Playlist.playIndex(list.currentIndex);
    }

    function removeSelected() {
        if (list.currentIndex < 0 || list.currentIndex >= count)
            return;
        Playlist.deleteItem(list.currentIndex);
        Playlist.save();
    }

    function clearPlaylist() {
        rootWindow.sendAnalytics("playlist", "clear_playlist", "cleared", count);
        Playlist.clear();
        Playlist.save();
    }

    function toggleShuffle() {
        Playlist.toggleShuffle(!Playlist.shuffle);
        rootWindow.setUserSetting("playlist_shuffle", Playlist.shuffle ? "1" : "0");
    }

    function toggleRepeat() {
        Playlist.toggleRepeat(!Playlist.repeat);
        rootWindow.setUserSetting("playlist_repeat", Playlist.repeat ? "1" : "0");
    }

    // The row boundary nearest the pointer (y in the list's coordinates).
    function insertionPoint(y) {
        return Math.max(0, Math.min(count, Math.round((Math.max(y, 0) + list.contentY) / rowPitch)));
    }

    function moveRow(from, insertion) {
        if (from < 0 || insertion === from)
            return;
        var to = insertion > from ? insertion - 1 : insertion;
        if (to === from)
            return;
        var keep = list.contentY;
        Tools.logInfo("MOVE(" + from + "," + to + ")");
        Playlist.moveItem(from, to);
        list.contentY = keep;
        list.currentIndex = to;
    }

    function rowAt(y) {
        return Math.floor((y + list.contentY) / rowPitch);
    }

    function readCurrentItem() {
        var info = Playlist.getCurrentItemInfo();
        currentItemInfo = info && info.basename !== undefined ? info : null;
        currentItemStartedLive = rootWindow.isBroadcasting;
        nowPlayingTimer.restart();
    }

    function orNull(value) {
        return value === undefined || value === null || String(value) === "" ? null : value;
    }

    function sendNowPlaying() {
        Tools.logInfo("Track was kept for 5 seconds, send info");
        if (!rootWindow.isBroadcasting || !currentItemStartedLive || !currentItemInfo)
            return;
        // The broadcast the go-live control holds, not a database lookup:
        // its record may not be written yet, or an older one left live.
        var segment = Tools.pathSegment(rootWindow.currentBroadcastUid);
        if (segment === "") {
            Tools.logInfo("App is broadcasting but can't find current live broadcast, leaving");
            rootWindow.sendAnalytics("dev_err_tracking", "playlist_send_data", "no_live_broadcast_found");
            return;
        }
        var body = {
            playlist_item: {
                basename: orNull(currentItemInfo.basename),
                artist: orNull(currentItemInfo.artist),
                title: orNull(currentItemInfo.title),
                album: orNull(currentItemInfo.album),
                genre: orNull(currentItemInfo.genre),
                duration: currentItemInfo.duration
            }
        };
        Tools.logInfo("Sending track info : " + JSON.stringify(body));
        var request = new ApiClient.APIRequest();
        request.post(settings.apiHost + "/broadcasts/" + segment + "/playlist_item", {
            data: body,
            expect: "any",
            success: function (reply) {
                Tools.logInfo("Track info sent: " + JSON.stringify(reply));
            },
            error: function (answer) {
                Tools.logError("Sending track info failed: " + answer.responseText);
                rootWindow.sendAnalytics("dev_err_tracking", "playlist_send_data", "api_failed");
            }
        });
    }

    Timer {
        id: nowPlayingTimer
        interval: 5000
        onTriggered: panel.sendNowPlaying()
    }

    Timer {
        id: closeDelay
        interval: 500
        onTriggered: {
            if (panel.count === 0) {
                closeAnimation.start();
                rootWindow.isPlaylistVisible = false;
            }
        }
    }
    NumberAnimation {
        id: openAnimation
        target: panel
        property: "controlBarReveal"
        to: 1
        duration: 400
        easing.type: Easing.OutCubic
    }
    NumberAnimation {
        id: closeAnimation
        target: panel
        property: "controlBarReveal"
        to: 0
        duration: 150
    }

    onCountChanged: {
        if (count > 0 && !controlsOpen) {
            controlsOpen = true;
            closeDelay.stop();
            closeAnimation.stop();
            openAnimation.start();
            rootWindow.isPlaylistVisible = true;
        } else if (count === 0 && controlsOpen) {
            controlsOpen = false;
            closeDelay.start();
        }
    }

    // Sign-out empties the list in memory; its file stays as last saved.
    // Guarded: at quit the context objects may go before the scene.
    Component.onDestruction: {
        if (Playlist)
            Playlist.clear();
    }

    Connections {
        target: Playlist
        function onIndexChanged() { panel.readCurrentItem() }
        function onStateChanged() {
            if (panel.isPaused)
                nowPlayingTimer.stop();
            else if (panel.isPlaying && !nowPlayingTimer.running && panel.currentItemInfo)
                nowPlayingTimer.start();
        }
        function onLoaded() {
            Playlist.toggleShuffle(String(rootWindow.userSetting("playlist_shuffle", "0")) === "1");
            Playlist.toggleRepeat(String(rootWindow.userSetting("playlist_repeat", "0")) === "1");
        }
    }

    Connections {
        target: rootWindow
        function onShowPlaylist() {
            var opened = !rootWindow.isPlaylistVisible;
            rootWindow.isPlaylistVisible = opened;
            rootWindow.setUserSetting("show_playlist", opened ? "true" : "");
            rootWindow.sendAnalytics("views", "playlist", opened ? "hidden" : "displayed");
        }
        function onSetSingleTrackMode(isSingleTrackMode) {
            Tools.logInfo("Playlist single-track mode: " + isSingleTrackMode);
            Playlist.setSingleTrackMode(isSingleTrackMode);
        }
    }

    FileDialog {
        id: fileDialog
        title: "Choose an audio file"
        // Qt splits patterns on blanks only, and matches them in any case.
        nameFilters: ["Audio  Files (*.mp3 *.wav *.aif *.aiff *.flac *.ogg *.m4a)"]
        selectMultiple: true
        selectExisting: true
        modality: Qt.platform.os === "osx" ? Qt.NonModal : Qt.ApplicationModal
        onAccepted: {
            rootWindow.sendAnalytics("playlist", "add_tracks", "accepted", fileUrls.length);
            panel.addTracks(fileUrls, -1);
        }
    }

    // Header: the count and total duration; a click or a drop adds sounds.
    Rectangle {
        id: header
        objectName: "playlistHeader"
        width: parent.width
        height: panel.headerHeight
        color: "#1a1a1a"
        TextStyledAvenirHeavy {
            id: headerLabel
            objectName: "playlistHeaderText"
            anchors.left: parent.left
            anchors.leftMargin: 12 * units
            anchors.verticalCenter: parent.verticalCenter
            text: panel.headerText()
            color: "#ffffff"
        }
        TextStyledAvenir {
            anchors.right: parent.right
            anchors.rightMargin: 12 * units
            anchors.verticalCenter: parent.verticalCenter
            visible: panel.count > 0
            text: Tools.displayDuration(Playlist.totalDuration)
            color: "#c3c3c3"
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: panel.openFileDialog()
        }
        ToolTipArea { text: 'Press to add new sounds to your playlist (or drag-and-drop)' }
        DropArea {
            anchors.fill: parent
            onDropped: {
                if (drop.hasUrls) {
                    panel.addTracks(drop.urls, -1);
                    drop.acceptProposedAction();
                }
            }
        }
    }

    // Control bar.
    Rectangle {
        id: controlBar
        anchors.top: header.bottom
        width: parent.width
        height: panel.controlBarHeight * panel.controlBarReveal
        clip: true
        color: "#2a2a2a"
        Row {
            anchors.left: parent.left
            anchors.leftMargin: 8 * units
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6 * units
            Repeater {
                model: [
                    { name: "playlistPrevious", label: "|\u25C0" },
                    { name: "playlistPlayPause", label: "" },
                    { name: "playlistNext", label: "\u25B6|" }
                ]
                delegate: Rectangle {
                    objectName: modelData.name
                    width: 28 * units
                    height: 28 * units
                    radius: 14 * units
                    color: "#444444"
                    TextStyledAvenirHeavy {
                        anchors.centerIn: parent
                        color: "#ffffff"
                        text: modelData.name === "playlistPlayPause" ? (panel.isPlaying ? "II" : "\u25B6") : modelData.label
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            if (modelData.name === "playlistPrevious")
                                Playlist.prev();
                            else if (modelData.name === "playlistNext")
                                Playlist.next(false, true);
                            else
                                panel.playPause();
                        }
                    }
                }
            }
        }
        Item {
            id: positionBar
            objectName: "playlistPositionBar"
            x: 120 * units
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - x - 170 * units
            height: 6 * units
            property real progress: {
                var duration = currentDuration();
                return duration > 0 ? Math.round(Playlist.currentPosition * 100 / duration * 100) / 100 : 0;
            }
            property real dragOffset: -1
            function currentDuration() {
                var info = panel.currentItemInfo;
                return info && info.duration ? Number(info.duration) : 0;
            }
            Rectangle { anchors.fill: parent; color: "#555555" }
            Rectangle {
                height: parent.height
                width: parent.width * (positionBar.dragOffset >= 0 ? positionBar.dragOffset : positionBar.progress / 100)
                color: "#f03e45"
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -6 * units
                function offsetAt(x) { return Math.max(0, Math.min(1, (x - 6 * units) / positionBar.width)); }
                onPressed: positionBar.dragOffset = offsetAt(mouse.x)
                onPositionChanged: positionBar.dragOffset = offsetAt(mouse.x)
                onReleased: {
                    var offset = offsetAt(mouse.x);
                    positionBar.dragOffset = -1;
                    if (panel.isPlaying) {
                        var time = Math.floor(positionBar.currentDuration() * offset);
                        Tools.logInfo("Playlist seek:" + time);
                        Playlist.seek(time);
                    }
                }
            }
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 8 * units
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8 * units
            Rectangle {
                objectName: "playlistShuffle"
                width: 40 * units; height: 24 * units
                color: Playlist.shuffle ? "#f03e45" : "#444444"
                TextStyledAvenir { anchors.centerIn: parent; text: "SHUF"; color: "#ffffff" }
                MouseArea { anchors.fill: parent; onClicked: panel.toggleShuffle() }
                ToolTipArea { text: 'Shuffle playlist' }
            }
            Rectangle {
                objectName: "playlistLoop"
                width: 40 * units; height: 24 * units
                color: Playlist.repeat ? "#f03e45" : "#444444"
                TextStyledAvenir { anchors.centerIn: parent; text: "LOOP"; color: "#ffffff" }
                MouseArea { anchors.fill: parent; onClicked: panel.toggleRepeat() }
                ToolTipArea { text: 'Loop playlist' }
            }
            TextStyledAvenir {
                anchors.verticalCenter: parent.verticalCenter
                text: Tools.displayDuration(Playlist.currentPosition)
                color: "#ffffff"
            }
        }
    }

    ListView {
        id: list
        objectName: "playlistList"
        anchors.top: controlBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        focus: true
        model: Playlist
        spacing: panel.rowSpacing
        currentIndex: -1
        boundsBehavior: Flickable.StopAtBounds
        interactive: false
        property int dragFrom: -1
        property int insertion: -1

        Keys.onPressed: {
            switch (event.key) {
            case Qt.Key_Left: Playlist.prev(); break;
            case Qt.Key_Right: Playlist.next(false, true); break;
            case Qt.Key_Enter:
            case Qt.Key_Return: panel.playSelected(); break;
            case Qt.Key_Delete:
            case Qt.Key_Backspace: panel.removeSelected(); break;
            case Qt.Key_Space: Playlist.pauseOrResume(); break;
            default: return;
            }
            event.accepted = true;
        }
        Keys.onReleased: Playlist.save()

        delegate: Rectangle {
            id: row
            width: list.width
            height: panel.rowHeight
            readonly property bool selected: ListView.isCurrentItem
            readonly property bool current: index === Playlist.currentIndex
            readonly property bool readable: model.valid !== false
            color: selected ? "#f03e45" : (index % 2 ? "#f7f7f7" : "#ffffff")
            Text {
                id: stateIcon
                anchors.left: parent.left
                anchors.leftMargin: 10 * units
                anchors.verticalCenter: parent.verticalCenter
                width: 20 * units
                color: row.selected ? "#ffffff" : "#f03e45"
                text: !row.readable ? "!" : (row.current && panel.isPlaying ? "\u25B6" : (row.current && panel.isPaused ? "II" : "\u266A"))
            }
            Column {
                anchors.left: stateIcon.right
                anchors.right: timeColumn.left
                anchors.leftMargin: 6 * units
                anchors.verticalCenter: parent.verticalCenter
                TextStyledAvenir {
                    width: parent.width
                    elide: Text.ElideRight
                    color: row.selected ? "#ffffff" : "#808080"
                    text: !row.readable ? String(model.path).substring(String(model.path).lastIndexOf("/") + 1)
                                        : (model.artist ? model.artist : "unknown artist")
                }
                TextStyledAvenirHeavy {
                    width: parent.width
                    elide: Text.ElideRight
                    color: row.selected ? "#ffffff" : "#1a1a1a"
                    text: !row.readable ? "ERROR: CAN'T LOAD TRACK" : (model.title ? model.title : "unknown")
                }
            }
            TextStyledAvenir {
                id: timeColumn
                anchors.right: parent.right
                anchors.rightMargin: 14 * units
                anchors.verticalCenter: parent.verticalCenter
                color: row.selected ? "#ffffff" : "#808080"
                text: !row.readable ? "Error"
                      : (model.duration === 0 ? "--:--"
                         : Tools.displayDuration(row.current ? Math.max(0, model.duration - Playlist.currentPosition) : model.duration))
            }
        }

    }

    // Over the list (a list's own children would scroll with its rows).
    Item {
        id: listArea
        anchors.fill: list

        // Above the last row boundary the insertion line; below the rows, after the last.
        Rectangle {
            visible: list.insertion >= 0
            y: list.insertion * panel.rowPitch - list.contentY - height / 2
            z: 10
            width: list.width
            height: 2 * units
            color: "#1a1a1a"
        }

        MouseArea {
            id: listMouse
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            property real pressY: 0
            property bool dragging: false
            onPressed: {
                list.forceActiveFocus();
                var row = panel.rowAt(mouse.y);
                if (row >= 0 && row < panel.count)
                    list.currentIndex = row;
                pressY = mouse.y;
                dragging = false;
                list.dragFrom = mouse.button === Qt.LeftButton && row >= 0 && row < panel.count ? row : -1;
                if (mouse.button === Qt.RightButton) {
                    rootWindow.sendAnalytics("playlist", "right_click", "clicked");
                    contextMenu.popup();
                }
            }
            onPositionChanged: {
                if (list.dragFrom < 0)
                    return;
                if (!dragging && Math.abs(mouse.y - pressY) < 4)
                    return;
                dragging = true;
                list.insertion = panel.insertionPoint(mouse.y);
                ghost.x = mouse.x + 12 * units;
                ghost.y = mouse.y;
                var item = Playlist.getItemInfo(list.dragFrom);
                ghost.text = (item && item.title ? item.title : "Unknown") + " by "
                             + (item && item.artist ? item.artist : "Unknown Artist");
                if (mouse.y < 10)
                    scroller.towards(0);
                else if (mouse.y > list.height - 10)
                    scroller.towards(Math.max(0, list.contentHeight - list.height));
                else
                    scroller.stop();
            }
            onReleased: {
                scroller.stop();
                if (dragging && list.dragFrom >= 0 && list.insertion >= 0)
                    panel.moveRow(list.dragFrom, list.insertion);
                dragging = false;
                list.dragFrom = -1;
                list.insertion = -1;
                Playlist.save();
            }
            onDoubleClicked: {
                if (mouse.button === Qt.LeftButton)
                    panel.playSelected();
            }
        }

        NumberAnimation {
            id: scroller
            target: list
            property: "contentY"
            function towards(y) {
                if (running && to === y)
                    return;
                stop();
                to = y;
                duration = Math.round(Math.abs(y - list.contentY) / 500) * 1000;
                start();
            }
        }

        DropArea {
            anchors.fill: parent
            onPositionChanged: list.insertion = panel.insertionPoint(drag.y)
            onExited: list.insertion = -1
            onDropped: {
                var at = panel.insertionPoint(drop.y);
                list.insertion = -1;
                if (!drop.hasUrls)
                    return;
                var before = panel.count;
                panel.addTracks(drop.urls, at);
                if (panel.count > before)
                    list.currentIndex = at;
                drop.acceptProposedAction();
            }
        }
    }

    TextStyledAvenir {
        id: ghost
        visible: list.dragFrom >= 0 && listMouse.dragging
        parent: listArea
        z: 20
        color: "#1a1a1a"
    }

    Menu {
        id: contextMenu
        MenuItem { text: "Play track"; onTriggered: panel.playSelected() }
        MenuItem { text: "Remove track from playlist"; onTriggered: panel.removeSelected() }
        MenuSeparator {}
        MenuItem { text: "Add tracks to playlist"; onTriggered: panel.openFileDialog() }
        MenuItem { text: "Clear playlist"; enabled: panel.count > 0; onTriggered: panel.clearPlaylist() }
    }
}
