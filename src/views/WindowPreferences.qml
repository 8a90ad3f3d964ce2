import QtQuick 2.12
import QtQuick.Window 2.13
import QtQuick.Controls 2.12
import "Components"
import "js/tools.js" as Tools
import "js/analytics.js" as Analytics

// The user's options as switches, the input latency, the blocked chat users
// and the version. The switches follow the root window's `settings`, and
// their change handlers run whichever way the state changed: this window
// exists, hidden, from the main view's creation on, so the options read at
// sign-in reach the playlist and the crash reporter through it. Only a click
// stores a value.
Window {
    id: windowPreferences
    objectName: "windowPreferences"

    readonly property real units: settings.sizeScaling
    readonly property real rowHeight: 50 * units
    readonly property var mixer: rootWindow.mainView && rootWindow.mainView.mixer ? rootWindow.mainView.mixer : null
    readonly property var blockedUsersModel: rootWindow.blockedUsers ? rootWindow.blockedUsers : null
    readonly property int blockedUsersCount: blockedUsersModel ? blockedUsersModel.count : 0
    property alias latencySlider: latency

    signal unblockUserButtonPressed(var userId, var name, var target)

    title: "Preferences"
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 450 * units
    height: 700 * units
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    x: 220 * units
    y: 120 * units
    color: "#ffffff"

    Component.onCompleted: transientParent = null
    function showAlone() {
        transientParent = null;
        show();
    }

    onVisibleChanged: {
        rootWindow.sendAnalytics("views", "preferences", visible ? "displayed" : "hidden");
        if (visible)
            rootWindow.retrieveUpdatedUserInfo();
    }
    onBlockedUsersCountChanged: Tools.logInfo("WindowPreferences::onRecalculateHeight:" + height)

    function applyLatency() {
        if (mixer)
            mixer.latencyInMilliseconds = latency.value;
    }
    function takeMixerLatency() {
        if (mixer)
            latency.value = mixer.latencyInMilliseconds;
    }
    onMixerChanged: takeMixerLatency()

    Connections {
        target: windowPreferences.mixer
        ignoreUnknownSignals: true
        function onConfigurationLoaded() { windowPreferences.takeMixerLatency() }
    }

    Shortcut {
        sequence: "Esc"
        onActivated: windowPreferences.hide()
    }

    component SettingsRow: Item {
        property alias label: rowLabel.text
        default property alias control: controlPlace.data
        width: column.width
        height: windowPreferences.rowHeight
        TextStyledAvenir {
            id: rowLabel
            anchors.left: parent.left
            anchors.leftMargin: 20 * units
            anchors.verticalCenter: parent.verticalCenter
            color: "#1a1a1a"
        }
        Item {
            id: controlPlace
            anchors.right: parent.right
            anchors.rightMargin: 20 * units
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: "#eeeeee"
        }
    }

    component SectionTitle: Item {
        property alias text: sectionText.text
        width: column.width
        height: 40 * units
        TextStyledAvenirHeavy {
            id: sectionText
            anchors.left: parent.left
            anchors.leftMargin: 20 * units
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8 * units
            color: "#808080"
        }
    }

    Column {
        id: column
        width: parent.width

        Item {
            width: parent.width
            height: 60 * units
            TextStyledAvenirHeavy {
                anchors.centerIn: parent
                text: "Settings"
                color: "#1a1a1a"
            }
        }

        SettingsRow {
            label: "Audio Latency"
            Row {
                spacing: 10 * units
                Slider {
                    id: latency
                    objectName: "latencySlider"
                    width: 180 * units
                    from: 10
                    to: 250
                    stepSize: 2
                    snapMode: Slider.SnapAlways
                    live: false
                    value: 50
                    onPressedChanged: windowPreferences.applyLatency()
                    onValueChanged: {
                        if (!pressed)
                            windowPreferences.applyLatency();
                    }
                }
                TextStyledAvenir {
                    anchors.verticalCenter: parent.verticalCenter
                    text: latency.value + " ms"
                    color: "#1a1a1a"
                }
            }
        }

        SettingsRow {
            label: "Chat Notifications"
            BroadcastSettingsButton {
                id: chatNotifications
                objectName: "switchChatNotifications"
                Binding on isOn { value: !settings.disableCommentNotification }
                onIsOnChanged: settings.disableCommentNotification = !isOn
                onClicked: rootWindow.setUserSetting("disable_comment_notifications", isOn ? "0" : "1")
            }
        }

        SettingsRow {
            label: "Mixer: Snap to 0DB"
            BroadcastSettingsButton {
                objectName: "switchSnapToGrid"
                Binding on isOn { value: settings.mixerSnapToGrid }
                onIsOnChanged: settings.mixerSnapToGrid = isOn
                onClicked: rootWindow.setUserSetting("mixer/snaptogrid", isOn ? "1" : "0")
            }
        }

        SettingsRow {
            label: "Event Reminders"
            BroadcastSettingsButton {
                objectName: "switchEventReminders"
                Binding on isOn { value: settings.showEventReminders }
                onIsOnChanged: settings.showEventReminders = isOn
                onClicked: rootWindow.setUserSetting("events/show_reminders", isOn ? "1" : "0")
            }
        }

        SettingsRow {
            label: "Playlist: Auto-play next track"
            BroadcastSettingsButton {
                objectName: "switchAutoPlay"
                Binding on isOn { value: !settings.singleTrackModeNotification }
                onIsOnChanged: {
                    settings.singleTrackModeNotification = !isOn;
                    rootWindow.setSingleTrackMode(!isOn);
                }
                onClicked: rootWindow.setUserSetting("single_track_mode", isOn ? "0" : "1")
            }
        }

        SettingsRow {
            label: "Automatically send crash reports"
            BroadcastSettingsButton {
                objectName: "switchCrashReports"
                Binding on isOn { value: settings.autoSendCrashReports }
                onIsOnChanged: rootWindow.setAutoSendCrashReports(isOn)
            }
        }

        SectionTitle { text: "Blocked Users" }

        Item {
            width: parent.width
            height: windowPreferences.rowHeight
            BlockedUsersListView {
                anchors.fill: parent
                visible: windowPreferences.blockedUsersCount > 0
                model: windowPreferences.blockedUsersModel
                onUnblockUserButtonPressed: windowPreferences.unblockUserButtonPressed(userId, name, windowPreferences)
            }
            TextStyledAvenir {
                anchors.left: parent.left
                anchors.leftMargin: 20 * units
                anchors.verticalCenter: parent.verticalCenter
                visible: windowPreferences.blockedUsersCount === 0
                text: "No Blocked Users"
                color: "#808080"
            }
        }

        SectionTitle { text: "Additional Info" }

        SettingsRow {
            label: "Ondelo App Version"
            TextStyledAvenir {
                text: settings.appVersion
                color: "#1a1a1a"
            }
        }

        SettingsRow {
            label: "Licenses & Credits"
            SetupButton {
                height: 30 * units
                text: "Show"
                onClicked: WindowQML.openURLInBrowser(Analytics.getUrlWithGoogleCampaign(settings.loginHost + "/help/licenses/",
                                                "preferences_window", "licenses_show_button", settings.appVersion))
            }
        }
    }
}
