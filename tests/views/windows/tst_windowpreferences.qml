import QtQuick 2.12
import QtTest 1.2
import "qrc:/"

// The root window as far as the preferences window reaches it: the settings
// read at sign-in, per-user keys of user 7, a mixer that counts how often its
// latency changes (each change reopens the inputs), the blocked users.
Item {
    id: rootWindow

    property var hits: []
    property var singleTrackModes: []
    property int userReloads: 0
    property alias mainView: mainViewItem
    property alias blockedUsers: blockedUsersModel
    signal setSingleTrackMode(bool isSingleTrackMode)
    onSetSingleTrackMode: singleTrackModes.push(isSingleTrackMode)

    function userKey(name) { return "ONDELO_USER_DATA/7/" + name }
    function userSetting(name, defaultValue) { return WindowQML.settingsGet(userKey(name), defaultValue) }
    function setUserSetting(name, value) { WindowQML.settingsSet(userKey(name), value) }
    function sendAnalytics(category, name, label, value) { hits.push([category, name, label, value]) }
    function setAutoSendCrashReports(on) {
        settings.autoSendCrashReports = on
        WindowQML.setAutoSendCrashReports(on)
    }
    function retrieveUpdatedUserInfo() { ++userReloads }

    QtObject {
        id: settings
        property real sizeScaling: 1
        property real imgScaling: 1
        property string appVersion: "31.5"
        property string loginHost: "http://127.0.0.1:9"
        property bool disableCommentNotification: false
        property bool singleTrackModeNotification: false
        property bool autoSendCrashReports: false
        property bool mixerSnapToGrid: true
        property bool showEventReminders: true
    }

    Item {
        id: mainViewItem
        property alias mixer: mixerItem
        QtObject {
            id: mixerItem
            property int latencyInMilliseconds: 50
            property var changes: []
            signal configurationLoaded()
            onLatencyInMillisecondsChanged: changes.push(latencyInMilliseconds)
        }
    }

    ListModel { id: blockedUsersModel }

    WindowPreferences { id: preferences }

    TestCase {
        name: "WindowPreferences"
        when: windowShown

        function initTestCase() {
            preferences.show()
            waitForRendering(preferences.contentItem)
        }

        function switchNamed(name) { return findChild(preferences.contentItem, name) }
        function stored(name) { return String(rootWindow.userSetting(name, "unset")) }

        function test_switches_data() {
            return [
                { tag: "chat notifications", name: "switchChatNotifications", key: "disable_comment_notifications",
                  setting: "disableCommentNotification", off: "1", on: "0", inverted: true },
                { tag: "snap to 0 dB", name: "switchSnapToGrid", key: "mixer/snaptogrid",
                  setting: "mixerSnapToGrid", off: "0", on: "1", inverted: false },
                { tag: "event reminders", name: "switchEventReminders", key: "events/show_reminders",
                  setting: "showEventReminders", off: "0", on: "1", inverted: false },
                { tag: "auto-play", name: "switchAutoPlay", key: "single_track_mode",
                  setting: "singleTrackModeNotification", off: "1", on: "0", inverted: true }
            ]
        }
        function test_switches(data) {
            var button = switchNamed(data.name)
            verify(button)
            compare(button.isOn, true)
            mouseClick(button)
            compare(button.isOn, false)
            compare(stored(data.key), data.off)
            compare(settings[data.setting], data.inverted)
            mouseClick(button)
            compare(stored(data.key), data.on)
            compare(settings[data.setting], !data.inverted)
            // A change made elsewhere shows here, and a later click still stores.
            settings[data.setting] = data.inverted
            compare(button.isOn, false)
            settings[data.setting] = !data.inverted
            compare(button.isOn, true)
        }

        // Turning auto-play off puts the playlist in single-track mode at once;
        // so does a stored choice read at sign-in, without a click and without storing.
        function test_singleTrackModeAndCrashReportsFollowSettings() {
            rootWindow.singleTrackModes = []
            WindowQML.calls = []
            WindowQML.settingsSet(rootWindow.userKey("single_track_mode"), "unset")
            settings.singleTrackModeNotification = true
            compare(rootWindow.singleTrackModes, [true])
            compare(stored("single_track_mode"), "unset")
            settings.singleTrackModeNotification = false
            compare(rootWindow.singleTrackModes, [true, false])
            mouseClick(switchNamed("switchAutoPlay"))
            compare(rootWindow.singleTrackModes, [true, false, true])
            compare(stored("single_track_mode"), "1")
            mouseClick(switchNamed("switchAutoPlay"))

            settings.autoSendCrashReports = true
            compare(switchNamed("switchCrashReports").isOn, true)
            compare(WindowQML.calls, [["setAutoSendCrashReports", true]])
            mouseClick(switchNamed("switchCrashReports"))
            compare(settings.autoSendCrashReports, false)
            compare(WindowQML.calls, [["setAutoSendCrashReports", true], ["setAutoSendCrashReports", false]])
        }

        function test_latencyReachesTheMixerOnReleaseOnly() {
            var slider = preferences.latencySlider
            compare(slider.value, 50)
            mainViewItem.mixer.changes = []
            // From 50 to 120 ms by dragging the handle: one change, on release.
            // The handle's centre travels the available width less the handle's own.
            var handle = slider.handle.width
            var span = slider.availableWidth - handle
            var xAt = function (ms) {
                return slider.leftPadding + handle / 2 + (ms - slider.from) / (slider.to - slider.from) * span
            }
            var y = slider.height / 2
            mousePress(slider, xAt(50), y)
            for (var ms = 60; ms <= 120; ms += 10) {
                mouseMove(slider, xAt(ms), y)
                compare(mainViewItem.mixer.changes, [])
            }
            mouseRelease(slider, xAt(120), y)
            compare(slider.value, 120)
            compare(mainViewItem.mixer.changes, [120])
            // The mixer's own value comes back when its configuration is loaded.
            mainViewItem.mixer.latencyInMilliseconds = 30
            mainViewItem.mixer.configurationLoaded()
            compare(slider.value, 30)
        }

        function test_blockedUsersAndShowing() {
            compare(preferences.blockedUsersCount, 0)
            blockedUsersModel.append({ id: 4, username: "Boris" })
            compare(preferences.blockedUsersCount, 1)
            // Its unblock button reaches the root window with this window as the target.
            var unblocks = []
            var record = function (userId, name, target) { unblocks.push([userId, name, target]) }
            preferences.unblockUserButtonPressed.connect(record)
            tryVerify(function () { return findChild(preferences.contentItem, "unblockButton") !== null })
            var button = findChild(preferences.contentItem, "unblockButton")
            waitForRendering(preferences.contentItem)
            mouseClick(button)
            preferences.unblockUserButtonPressed.disconnect(record)
            compare(unblocks.length, 1)
            compare(unblocks[0][0], 4)
            compare(unblocks[0][1], "Boris")
            verify(unblocks[0][2] === preferences)
            blockedUsersModel.clear()
            preferences.hide()
            rootWindow.hits = []
            var reloads = rootWindow.userReloads
            preferences.show()
            compare(rootWindow.userReloads, reloads + 1)
            preferences.hide()
            compare(rootWindow.hits, [["views", "preferences", "displayed", undefined],
                                      ["views", "preferences", "hidden", undefined]])
        }
    }
}
