import QtQuick 2.15
import "Components"
import "Models"
import "js/tools.js" as Tools

// The main window's content while a user is signed in: the menu strip, the
// top bar, the share strip and, below, the live-status square beside the
// mixer and the listener column, the playlist panel under them. The view's
// size is the sum of its parts; the root window sizes the window after it.
Item {
    id: mainView
    objectName: "mainView"

    readonly property real units: settings.sizeScaling

    // Sizes of the parts, before scaling.
    readonly property real menuStripHeight: Qt.platform.os === "osx" ? 0 : 26
    readonly property real topBarHeight: 35
    readonly property real shareStripHeight: 35
    readonly property real squareWidth: 245
    readonly property real mixerWidth: 405
    readonly property real mixerHeight: 290
    readonly property real listenerColumnWidth: 160

    // What the other screens reach through the main view; each is filled by
    // the part that provides it once it is placed here.
    property var mixer: mixerItem
    property var clock: clockItem
    property var crowd: crowdModel
    property var inAppSupport: inAppSupportModel
    property alias myTopMenu: topMenu
    property alias statistics: statisticsItem
    property alias shareSection: shareStrip
    property alias detailsPanel: tabMyBroadcast
    property alias listCategories: tabMyBroadcast.listCategories
    property alias inputTitle: tabMyBroadcast.inputTitle
    readonly property int listenerCount: statisticsItem.listenerCount
    readonly property int heartCount: statisticsItem.nbHearts
    property bool emptyPlaylist: true
    property int chatUnreadCount: rootWindow.chatWindow && rootWindow.chatWindow.unreadMessageCount !== undefined
                                  ? rootWindow.chatWindow.unreadMessageCount : 0
    readonly property int supportUnreadCount: inAppSupport && inAppSupport.unreadConversations !== undefined
                                              ? inAppSupport.unreadConversations : 0
    // The recording switch, and whether the engine can write the recording
    // now: a full disk pauses it until there is room again; a recording that
    // could not be made at all has failed for the rest of the broadcast.
    property bool isRecording: true
    property bool recordingPaused: false
    property bool recordingFailed: false
    readonly property string recordingToolTip: "Recording: " + (recordingFailed ? "Failed"
                                                                : recordingPaused ? "Paused (disk full)"
                                                                : isRecording ? "On" : "Off")

    // While a hint bubble is open the view is 'disabled': the controls it
    // points away from stop reacting.
    readonly property bool hotspotActive: broadcastHotspot.state === 'active' || livepageHotspot.state === 'active'
    readonly property bool goLiveEnabled: livepageHotspot.state !== 'active' && !tabMyBroadcast.shown

    signal blockUserButtonPressed(var userId, string name, var target)
    signal unblockUserButtonPressed(var userId, string name, var target)

    width: (squareWidth + mixerWidth + listenerColumnWidth) * units
    height: menuStripHeight * units + topBarHeight * units + shareStripHeight * units
            + mixerHeight * units + playlistPlace.height

    state: hotspotActive ? 'disabled' : ''
    states: State { name: 'disabled' }

    function counterText(count) {
        return String(Math.min(count, 99));
    }

    function enableHotspots() {
        broadcastHotspot.show();
        livepageHotspot.shouldShow = true;
    }

    function toggleDetailsPanel() {
        tabMyBroadcast.shown = !tabMyBroadcast.shown;
    }

    function openInAppSupport() {
        if (inAppSupport && typeof inAppSupport.open === "function")
            inAppSupport.open();
    }

    function goLiveClicked() {
        if (!goLiveEnabled)
            return;
        if (!rootWindow.isBroadcasting)
            rootWindow.buttonBroadcastClicked();
        else if (tabMyBroadcast.startControl)
            tabMyBroadcast.startControl.stop();
    }

    function flipRecording() {
        isRecording = !isRecording;
        recordingPaused = false;
        WindowQML.setRecording(isRecording);
    }

    // The engine's word on the recording; the user hears once of each change
    // they did not make themselves.
    function applyRecordingState(state) {
        Tools.logInfo("Recording state: " + state);
        recordingFailed = state === "failed";
        if (recordingFailed) {
            recordingPaused = false;
            return;
        }
        if (state === "paused") {
            recordingPaused = true;
            rootWindow.displayStatusMessage("error", "Recording paused: the disk is full", true);
            return;
        }
        var wasPaused = recordingPaused;
        recordingPaused = false;
        if (state === "on" || state === "resumed")
            isRecording = true;
        else if (state === "off" || state === "aborted")
            isRecording = false;
        if (state === "resumed" && wasPaused)
            rootWindow.displayStatusMessage("success", "Recording resumed", true);
        else if (state === "aborted")
            rootWindow.displayStatusMessage("error", "Recording switched off: the disk is almost full", true);
    }

    Component.onCompleted: {
        WindowQML.setWindowTitle('Ondelo');
        // The switch shows "on" at first: the engine records accordingly, also
        // when an earlier session of this run turned recording off.
        WindowQML.setRecording(isRecording);
    }

    Clock { id: clockItem }

    Connections {
        target: WindowQML
        ignoreUnknownSignals: true
        function onRecordingStateChanged(state) {
            mainView.applyRecordingState(state);
        }
    }

    Connections {
        target: rootWindow
        function onIsBroadcastingChanged() {
            tabMyBroadcast.shown = false;
            broadcastHotspot.close();
            if (rootWindow.isBroadcasting && livepageHotspot.shouldShow) {
                livepageHotspot.shouldShow = false;
                livepageHotspot.show();
            }
        }
    }

    Statistics {
        id: statisticsItem
        objectName: "statistics"
        isBroadcasting: rootWindow.isBroadcasting
    }

    Rectangle {
        anchors.fill: parent
        color: "#f7f7f7"
    }

    TopMenu {
        id: topMenu
        objectName: "topMenu"
        width: parent.width
        height: mainView.menuStripHeight * units
        visible: height > 0
        enableMenuElements: mainView.visible
        mixer: mainView.mixer
        onDeviceSelected: if (mainView.mixer) mainView.mixer.handleOutputDeviceSelected(device, channelLeft, channelRight)
        onReloadDevicesSelected: if (mainView.mixer) mainView.mixer.reloadDevices()
        onHelpSupportSelected: mainView.openInAppSupport()
    }

    // The top bar: help button and account menu between grey rules.
    Rectangle {
        id: topBar
        y: topMenu.height
        z: 2
        width: parent.width
        height: mainView.topBarHeight * units
        color: "#ffffff"

        Rectangle { width: parent.width; height: 1; color: "#d3d3d3" }
        Rectangle { width: parent.width; height: 1; anchors.bottom: parent.bottom; color: "#d3d3d3" }

        Rectangle {
            id: helpButton
            objectName: "helpButton"
            visible: !!rootWindow.currentUser && rootWindow.currentUser.inAppSupportEnabled === true
            enabled: mainView.state !== 'disabled'
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: accountMenu.left
            anchors.rightMargin: 12 * units
            width: 22 * units
            height: width
            radius: width / 2
            color: helpMouse.containsMouse ? "#ed1c24" : "#f03e45"

            TextStyledAvenirHeavy {
                anchors.centerIn: parent
                text: "?"
                color: "#ffffff"
            }
            Rectangle {
                objectName: "helpCounter"
                visible: mainView.supportUnreadCount > 0
                anchors.horizontalCenter: parent.right
                anchors.verticalCenter: parent.top
                width: Math.max(height, helpCounterText.implicitWidth + 6 * units)
                height: 14 * units
                radius: height / 2
                color: "#ed1c24"
                border.color: "#ffffff"
                TextStyled {
                    id: helpCounterText
                    anchors.centerIn: parent
                    color: "#ffffff"
                    font.pointSize: 7 * units
                    text: mainView.counterText(mainView.supportUnreadCount)
                }
            }
            MouseArea {
                id: helpMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: mainView.openInAppSupport()
            }
            ToolTipArea {
                text: mainView.supportUnreadCount > 0
                      ? mainView.supportUnreadCount + " new help message" + (mainView.supportUnreadCount === 1 ? "" : "s")
                      : "Help - Live chat"
            }
        }

        AccountOptionsDropdown {
            id: accountMenu
            enabled: mainView.state !== 'disabled'
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: 10 * units
        }
    }

    ShareSection {
        id: shareStrip
        objectName: "shareSection"
        y: topBar.y + topBar.height
        z: 1
        width: parent.width
        height: mainView.shareStripHeight * units
        detailsWidth: mainView.squareWidth * units
        // The live-page bubble points at the link and closes when it is
        // clicked: only the broadcast bubble holds the strip.
        interactive: broadcastHotspot.state !== 'active'
        onDetailsClicked: mainView.toggleDetailsPanel()
        onLivepageLinkClicked: livepageHotspot.close()
    }

    Item {
        id: body
        y: shareStrip.y + shareStrip.height
        width: parent.width
        height: mainView.mixerHeight * units + playlistPlace.height

        // The live-status square, with the broadcast details sliding over it.
        Item {
            id: square
            objectName: "liveStatusSquare"
            width: mainView.squareWidth * units
            height: mainView.mixerHeight * units
            clip: true

            Rectangle {
                anchors.fill: parent
                color: "#ffffff"
                Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: "#d3d3d3" }
            }

            // The on-air indicator goes here.
            Item {
                id: liveIndicatorPlace
                objectName: "liveIndicatorPlace"
                y: 45 * units
                width: parent.width
                height: 30 * units
                LiveStatusBroadcastIndicator { anchors.centerIn: parent }
            }

            Column {
                id: clockColumn
                y: liveIndicatorPlace.y + liveIndicatorPlace.height + 5 * units
                width: parent.width
                spacing: 6 * units

                Rectangle { x: 30 * units; width: parent.width - 60 * units; height: 1; color: "#d3d3d3" }
                TextStyledAvenirHeavy {
                    id: clockText
                    objectName: "clockText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    font.pointSize: 22 * units
                    color: "#1a1a1a"
                    text: rootWindow.isBroadcasting && mainView.clock ? mainView.clock.timeElapsedText
                                                                       : Tools.displayDuration(0, true)
                }
                Rectangle { x: 30 * units; width: parent.width - 60 * units; height: 1; color: "#d3d3d3" }
            }

            Row {
                id: statusRow
                y: clockColumn.y + clockColumn.height + 12 * units
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 30 * units

                // The recording switch: "REC" with its dot.
                Item {
                    id: recordingSwitch
                    objectName: "recordingSwitch"
                    enabled: mainView.state !== 'disabled'
                    width: recRow.width
                    height: 24 * units
                    Row {
                        id: recRow
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 5 * units
                        Rectangle {
                            objectName: "recordingDot"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 10 * units
                            height: width
                            radius: width / 2
                            color: mainView.recordingPaused ? "#f5a623"
                                   : mainView.isRecording && !mainView.recordingFailed ? "#ed1c24" : "#c3c3c3"
                        }
                        TextStyledAvenirHeavy {
                            text: "REC"
                            color: mainView.isRecording ? "#1a1a1a" : "#999999"
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: mainView.flipRecording()
                    }
                    ToolTipArea {
                        objectName: "recordingToolTip"
                        text: mainView.recordingToolTip
                    }
                }

                // The chat button with its unread counter.
                Rectangle {
                    id: chatButton
                    objectName: "chatButton"
                    enabled: mainView.state !== 'disabled'
                    width: 40 * units
                    height: 24 * units
                    radius: 4 * units
                    color: chatMouse.containsMouse ? "#e6e6e6" : "#f2f2f2"
                    opacity: enabled ? 1 : 0.5

                    // A speech bubble.
                    Rectangle {
                        anchors.centerIn: parent
                        width: 18 * units
                        height: 12 * units
                        radius: 3 * units
                        color: "#808080"
                    }
                    Rectangle {
                        objectName: "chatCounter"
                        visible: mainView.chatUnreadCount > 0
                        anchors.horizontalCenter: parent.right
                        anchors.verticalCenter: parent.top
                        width: Math.max(height, chatCounterText.implicitWidth + 6 * units)
                        height: 14 * units
                        radius: height / 2
                        color: "#ed1c24"
                        TextStyled {
                            id: chatCounterText
                            anchors.centerIn: parent
                            color: "#ffffff"
                            font.pointSize: 7 * units
                            text: mainView.counterText(mainView.chatUnreadCount)
                        }
                    }
                    MouseArea {
                        id: chatMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: rootWindow.showChat()
                    }
                    ToolTipArea { text: Qt.platform.os === "osx" ? 'Open chat (⌘2)' : 'Open chat' }
                }
            }

            // The round go-live button.
            Rectangle {
                id: goLiveButton
                objectName: "goLiveButton"
                y: statusRow.y + statusRow.height + 16 * units
                anchors.horizontalCenter: parent.horizontalCenter
                width: 90 * units
                height: width
                radius: width / 2
                enabled: mainView.goLiveEnabled
                color: !enabled ? "#f59a9d" : (goLiveMouse.containsMouse ? "#ed1c24" : "#f03e45")

                TextStyledAvenirHeavy {
                    anchors.centerIn: parent
                    color: "#ffffff"
                    font.pointSize: 16 * units
                    text: rootWindow.isBroadcasting ? "Stop" : "Start"
                }
                MouseArea {
                    id: goLiveMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: mainView.goLiveClicked()
                }
                ToolTipArea { text: rootWindow.isBroadcasting ? 'Stop broadcast' : 'Press to go live' }
            }

            TabMyBroadcast {
                id: tabMyBroadcast
                objectName: "detailsPanel"
                width: parent.width
                height: parent.height
            }

            // The status bar and, over it, the reconnection bar go here.
            Item {
                id: statusBarPlace
                objectName: "statusBarPlace"
                width: parent.width
                height: 35 * units
                StatusBar { anchors.fill: parent }
            }
            Item {
                id: reconnectionBarPlace
                objectName: "reconnectionBarPlace"
                width: parent.width
                height: 35 * units
                StatusReconnecting { anchors.fill: parent }
            }
        }

        Item {
            id: mixerPlace
            objectName: "mixerPlace"
            anchors.left: square.right
            width: mainView.mixerWidth * units
            height: mainView.mixerHeight * units
            Mixer {
                id: mixerItem
                objectName: "mixer"
                interactive: mainView.state !== 'disabled'
            }
        }

        // The playlist panel goes here; the place takes the panel's height.
        Item {
            id: playlistPlace
            objectName: "playlistPlace"
            anchors.top: square.bottom
            enabled: mainView.state !== 'disabled'
            width: (mainView.squareWidth + mainView.mixerWidth) * units
            height: childrenRect.height

            ListPlaylist {
                id: playlistPanel
                width: parent.width
                onCountChanged: mainView.emptyPlaylist = count === 0
            }
        }

        // The listener column goes here, at the far right over the full height.
        Item {
            id: listenerColumnPlace
            objectName: "listenerColumnPlace"
            anchors.left: mixerPlace.right
            width: mainView.listenerColumnWidth * units
            height: parent.height

            TabListeners {
                anchors.fill: parent
                crowd: crowdModel
                listenerCount: mainView.listenerCount
                statButtonEnabled: mainView.state !== 'disabled'
                onBlockUserButtonPressed: mainView.blockUserButtonPressed(userId, name, target)
                onUnblockUserButtonPressed: mainView.unblockUserButtonPressed(userId, name, target)
            }
        }
    }

    // The people on the live page, from the push hub's presence channel.
    Crowd {
        id: crowdModel
        blockedUsers: rootWindow.blockedUsers
        currentUserId: rootWindow.currentUser ? rootWindow.currentUser.userId : 0
    }
    Connections {
        target: rootWindow.websocketsManager
        function onCrowdReset() { crowdModel.reset(); }
        function onCrowdMemberAdded(user) { crowdModel.addMember(user); }
        function onCrowdMemberRemoved(user) { crowdModel.removeMember(user); }
    }
    Connections {
        target: rootWindow.blockedUsers
        function onAdded(userId) { crowdModel.setPropertyByUserId(userId, "isBlocked", true); }
        function onRemoved(userId) { crowdModel.setPropertyByUserId(userId, "isBlocked", false); }
    }

    EventNotifications {
        events: rootWindow.currentUser ? rootWindow.currentUser.events : null
    }

    // The support conversation's window, made hidden with the view and
    // closed with it; the help button and the Help menu open it.
    InAppSupport {
        id: inAppSupportModel
        inAppSupportUrl: rootWindow.currentUser ? rootWindow.currentUser.inAppSupportUrl : ""
        mainViewVisible: mainView.visible && WindowQML.visible
    }

    Hotspot {
        id: broadcastHotspot
        objectName: "broadcastHotspot"
        z: 10
        x: square.width - 10 * units
        // Pointing at the button as far as the view's bottom lets it.
        y: Math.min(body.y + goLiveButton.y + goLiveButton.height / 2 - 31 * units,
                    mainView.height - fullHeight - 4 * units)
        title: "Broadcast"
        body: "Press start to begin broadcasting to your own livepage."
    }
    Hotspot {
        id: livepageHotspot
        objectName: "livepageHotspot"
        z: 10
        up: true
        x: shareStrip.linkX
        y: shareStrip.y + shareStrip.height + 8 * units
        title: "Visit your livepage"
        body: "Listen for sound on your own livepage whilst speaking into your mic."
    }
}
