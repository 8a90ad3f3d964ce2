import QtQuick 2.12
import QtTest 1.2
import Ondelo 1.0
import "qrc:/"

// The root window as far as the panel reaches it: per-user settings of user
// 7, dialogs and analytics hits recorded.
Item {
    id: rootWindow
    width: 700
    height: 600

    property bool isPlaylistVisible: false
    property bool isBroadcasting: false
    property string currentBroadcastUid: ""
    property var modals: []
    property var hits: []
    signal showPlaylist()
    signal setSingleTrackMode(bool isSingleTrackMode)

    function userKey(name) { return "ONDELO_USER_DATA/7/" + name }
    function userSetting(name, defaultValue) { return WindowQML.settingsGet(userKey(name), defaultValue) }
    function setUserSetting(name, value) { WindowQML.settingsSet(userKey(name), value) }
    function createModal(params, signals) { modals.push(params); return true }
    function sendAnalytics(category, name, label, value) { hits.push([category, name, label, value]) }
    function hitsOf(category, name) {
        return hits.filter(function (h) { return h[0] === category && h[1] === name })
    }

    QtObject {
        id: settings
        property real sizeScaling: 1
        property real imgScaling: 1
        property string apiHost: "http://127.0.0.1:9"
        property string appVersion: "31.5"
    }

    ListPlaylist { id: panel; width: 600 }

    TestCase {
        id: test
        name: "ListPlaylist"
        when: windowShown

        property var files: ({})

        function fileUrl(path) {
            // As a file manager or the dialog hands it over: every special character escaped.
            return "file://" + path.split("/").map(encodeURIComponent).join("/")
        }
        function make(name, title) {
            var path = WindowQML.makeAudioFile(name, title)
            verify(path !== "", "made " + name)
            files[name] = path
            return path
        }
        function titles() {
            var list = []
            for (var i = 0; i < Playlist.rowCount(); ++i)
                list.push(Playlist.getItemInfo(i).basename.split(" ")[0])
            return list
        }
        function logLines(prefix) {
            // Script lines carry the library's "[QML] " mark first.
            return testLog.entries().filter(function (e) { return e.message.indexOf("[QML] " + prefix) >= 0 })
        }

        function initTestCase() {
            var names = [["one tone.mp3", "One"], ["two #2.WAV", "Two"], ["three 50%.flac", "Three"],
                         ["quatre é.m4a", "Four"], ["notes.txt", ""]]
            for (var i = 0; i < names.length; ++i)
                make(names[i][0], names[i][1])
        }

        function init() {
            Playlist.clear()
            rootWindow.modals = []
            rootWindow.hits = []
            rootWindow.isBroadcasting = false
            rootWindow.currentBroadcastUid = ""
            WindowQML.liveBroadcast = undefined
            panel.list.currentIndex = -1
        }

        function test_header_data() {
            return [{ tag: "empty", count: 0, text: "ADD SOUNDS" }, { tag: "one", count: 1, text: "01 SOUND" },
                    { tag: "four", count: 4, text: "04 SOUNDS" }, { tag: "twelve", count: 12, text: "12 SOUNDS" }]
        }
        function test_header(data) {
            var urls = []
            for (var i = 0; i < data.count; ++i)
                urls.push(fileUrl(files["one tone.mp3"]))
            if (data.count > 0)
                verify(panel.addTracks(urls))
            tryCompare(panel, "count", data.count)
            compare(panel.headerText(), data.text)
        }

        // The dialog's answer: every file in order at the end, the .txt counted.
        function test_addThroughTheDialogKeepsOrderAndCountsRefusals() {
            var urls = [fileUrl(files["one tone.mp3"]), fileUrl(files["two #2.WAV"]), fileUrl(files["notes.txt"]),
                        fileUrl(files["three 50%.flac"]), fileUrl(files["quatre é.m4a"])]
            testLog.begin()
            verify(panel.addTracks(urls, -1))
            compare(Playlist.rowCount(), 4)
            var paths = []
            for (var r = 0; r < 4; ++r)
                paths.push(Playlist.data(Playlist.index(r, 0), 257))
            var expected = [files["one tone.mp3"], files["two #2.WAV"], files["three 50%.flac"], files["quatre é.m4a"]]
            compare(paths, expected)
            compare(rootWindow.modals.length, 1)
            compare(rootWindow.modals[0].textMain, "1 file(s) could not be added.")
            compare(rootWindow.modals[0].textDetails, "Playlist currently supports MP3, WAV, AIFF, FLAC and OGG formats")
            compare(rootWindow.modals[0].buttonsInfo[0].text, "Got it")
            // Saved at once: the list file holds the exact paths.
            var m3u = WindowQML.playlistFileText().split("\n").filter(function (l) { return l !== "" && l[0] !== "#" })
            compare(m3u, expected)
        }

        function test_onlyUnsupportedFilesAreRefused() {
            verify(!panel.addTracks([fileUrl(files["notes.txt"])], -1))
            compare(Playlist.rowCount(), 0)
            compare(rootWindow.modals.length, 1)
            compare(rootWindow.modals[0].textMain, "Unsupported file format.")
        }

        function test_dropAddsAtTheInsertionPointAndSelects() {
            panel.addTracks([fileUrl(files["one tone.mp3"]), fileUrl(files["two #2.WAV"])], -1)
            rootWindow.isPlaylistVisible = true
            waitForRendering(panel)
            // Dropped near the boundary between rows 0 and 1, as a file manager drops.
            verify(WindowQML.dropUrls(panel.list, 40, panel.rowPitch + 5,
                                      [fileUrl(files["three 50%.flac"]), fileUrl(files["notes.txt"]),
                                       fileUrl(files["quatre é.m4a"])]))
            compare(titles(), ["one", "three", "quatre", "two"])
            compare(panel.list.currentIndex, 1)
            compare(rootWindow.modals.length, 1)
            compare(rootWindow.modals[0].textMain, "1 file(s) could not be added.")
            // On the header: at the end.
            verify(WindowQML.dropUrls(panel, 40, 10, [fileUrl(files["one tone.mp3"])]))
            compare(titles(), ["one", "three", "quatre", "two", "one"])
        }

        function test_dragReordersByTheInsertionRule_data() {
            // Pointer released on a row boundary: row `from` goes before the row that was there.
            return [{ tag: "row 0 between rows 2 and 3", from: 0, boundary: 3, expected: ["two", "three", "one", "quatre"], selected: 2 },
                    { tag: "row 3 to the top", from: 3, boundary: 0, expected: ["quatre", "one", "two", "three"], selected: 0 },
                    { tag: "row 1 below the last", from: 1, boundary: 4, expected: ["one", "three", "quatre", "two"], selected: 3 },
                    { tag: "onto itself", from: 2, boundary: 2, expected: ["one", "two", "three", "quatre"], selected: 2 }]
        }
        function test_dragReordersByTheInsertionRule(data) {
            panel.addTracks([fileUrl(files["one tone.mp3"]), fileUrl(files["two #2.WAV"]),
                             fileUrl(files["three 50%.flac"]), fileUrl(files["quatre é.m4a"])], -1)
            rootWindow.isPlaylistVisible = true
            tryCompare(panel.list, "height", 4 * panel.rowPitch)
            waitForRendering(panel)
            testLog.begin()
            var startY = data.from * panel.rowPitch + 10
            var endY = Math.min(data.boundary * panel.rowPitch, panel.list.height - 12)
            mousePress(panel.list, 50, startY)
            for (var step = 1; step <= 5; ++step)
                mouseMove(panel.list, 50, startY + (endY - startY) * step / 5)
            mouseRelease(panel.list, 50, endY)
            compare(titles(), data.expected)
            compare(panel.list.currentIndex, data.selected)
            if (data.from !== data.selected)
                compare(logLines("MOVE(").map(function (e) { return e.message }),
                        ["[QML] MOVE(" + data.from + "," + data.selected + ")"])
        }

        function test_keysAndMenu() {
            panel.addTracks([fileUrl(files["one tone.mp3"]), fileUrl(files["two #2.WAV"]),
                             fileUrl(files["three 50%.flac"])], -1)
            rootWindow.isPlaylistVisible = true
            tryCompare(panel.list, "height", 3 * panel.rowPitch)
            waitForRendering(panel)
            mouseClick(panel.list, 50, panel.rowPitch + 10)
            compare(panel.list.currentIndex, 1)
            testLog.begin()
            keyClick(Qt.Key_Return)
            compare(Playlist.currentIndex, 1)
            compare(Playlist.state, PlaylistClass.PLAYLIST_STATE_PLAYING)
            verify(logLines("Trying to play item at index 1").length === 1)
            keyClick(Qt.Key_Space)
            compare(Playlist.state, PlaylistClass.PLAYLIST_STATE_PAUSED)
            keyClick(Qt.Key_Space)
            compare(Playlist.state, PlaylistClass.PLAYLIST_STATE_PLAYING)
            keyClick(Qt.Key_Right)
            compare(Playlist.currentIndex, 2)
            keyClick(Qt.Key_Left)
            compare(Playlist.currentIndex, 1)
            keyClick(Qt.Key_Delete)
            compare(titles(), ["one", "three"])
            // Right click: the menu; "Clear playlist" empties it and says how many.
            mouseClick(panel.list, 50, 10, Qt.RightButton)
            verify(panel.contextMenu.opened)
            compare(rootWindow.hitsOf("playlist", "right_click").length, 1)
            panel.contextMenu.itemAt(4).triggered()
            compare(Playlist.rowCount(), 0)
            compare(rootWindow.hitsOf("playlist", "clear_playlist")[0], ["playlist", "clear_playlist", "cleared", 2])
            panel.contextMenu.close()
        }

        function test_shuffleAndLoopAreStoredAndRestored() {
            panel.addTracks([fileUrl(files["one tone.mp3"])], -1)
            tryCompare(panel, "controlBarReveal", 1)
            waitForRendering(panel)
            var shuffle = findChild(panel, "playlistShuffle")
            var loop = findChild(panel, "playlistLoop")
            var wasShuffle = Playlist.shuffle
            mouseClick(shuffle)
            compare(Playlist.shuffle, !wasShuffle)
            compare(String(rootWindow.userSetting("playlist_shuffle", "")), Playlist.shuffle ? "1" : "0")
            var wasRepeat = Playlist.repeat
            mouseClick(loop)
            compare(Playlist.repeat, !wasRepeat)
            compare(String(rootWindow.userSetting("playlist_repeat", "")), Playlist.repeat ? "1" : "0")
            // The stored choice comes back when the user's list is loaded.
            rootWindow.setUserSetting("playlist_shuffle", "1")
            rootWindow.setUserSetting("playlist_repeat", "0")
            Playlist.loaded()
            compare(Playlist.shuffle, true)
            compare(Playlist.repeat, false)
            rootWindow.setUserSetting("playlist_shuffle", "0")
            rootWindow.setUserSetting("playlist_repeat", "1")
            Playlist.loaded()
            compare(Playlist.shuffle, false)
            compare(Playlist.repeat, true)
        }

        function test_showPlaylistStoresTheChoice() {
            rootWindow.isPlaylistVisible = false
            rootWindow.showPlaylist()
            compare(rootWindow.isPlaylistVisible, true)
            compare(String(rootWindow.userSetting("show_playlist", "x")), "true")
            compare(rootWindow.hitsOf("views", "playlist")[0][2], "hidden")
            rootWindow.showPlaylist()
            compare(rootWindow.isPlaylistVisible, false)
            compare(String(rootWindow.userSetting("show_playlist", "x")), "")
            compare(rootWindow.hitsOf("views", "playlist")[1][2], "displayed")
            rootWindow.setSingleTrackMode(true)
            rootWindow.setSingleTrackMode(false)
        }

        // Only a track kept five seconds while live is reported, once, for
        // the broadcast the go-live control holds, whatever the database
        // says is live (an older record left live here).
        function test_nowPlaying() {
            panel.addTracks([fileUrl(files["one tone.mp3"]), fileUrl(files["two #2.WAV"]),
                             fileUrl(files["three 50%.flac"])], -1)
            WindowQML.liveBroadcast = { uid: "b-older" }
            rootWindow.currentBroadcastUid = "b-now"
            // Off air at its start: never reported, even once live.
            testLog.begin()
            Playlist.playIndex(0)
            wait(500)
            rootWindow.isBroadcasting = true
            tryVerify(function () { return logLines("Track was kept for 5 seconds").length === 1 }, 8000)
            compare(logLines("Sending track info : ").length, 0)
            // Live: the second is skipped within a second, the third kept.
            testLog.begin()
            Playlist.playIndex(1)
            wait(1000)
            Playlist.playIndex(2)
            tryVerify(function () { return logLines("Sending track info : ").length === 1 }, 8000)
            var line = logLines("Sending track info : ")[0].message
            var body = JSON.parse(line.substring(line.indexOf("Sending track info : ") + "Sending track info : ".length))
            compare(body.playlist_item.title, "Three")
            compare(body.playlist_item.artist, "Tester")
            compare(body.playlist_item.basename, "three 50%.flac")
            compare(body.playlist_item.genre, null)
            tryVerify(function () { return logLines("APIRequest error URL: ").length === 1 }, 10000)
            var url = logLines("APIRequest error URL: ")[0].message
            verify(url.indexOf("http://127.0.0.1:9/broadcasts/b-now/playlist_item") >= 0, url)
            tryVerify(function () { return rootWindow.hitsOf("dev_err_tracking", "playlist_send_data").length === 1 }, 10000)
            wait(1000)
            compare(logLines("Track was kept for 5 seconds").length, 1)
            // No broadcast held (a live record in the database or not):
            // logged and counted, nothing sent.
            testLog.begin()
            rootWindow.currentBroadcastUid = ""
            Playlist.playIndex(0)
            tryVerify(function () { return logLines("App is broadcasting but can't find current live broadcast, leaving").length === 1 }, 8000)
            compare(rootWindow.hitsOf("dev_err_tracking", "playlist_send_data")[1][2], "no_live_broadcast_found")
            Playlist.stop()
        }
    }
}
