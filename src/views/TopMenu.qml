import QtQuick 2.15
import QtQuick.Controls 2.15
import "Components"
import "js/tools.js" as Tools

// The application menu bar, drawn at the top of the main view. Its
// shortcuts are application-wide: they work from every window, the
// preferences window included (where "Ctrl+," hides it again).
MenuBar {
    id: topMenu
    readonly property real units: settings.sizeScaling
    property bool enableMenuElements: true
    // The mixer whose channels and monitoring output the Monitoring menu shows.
    property var mixer: null

    readonly property var mixerChannels: mixer && mixer.channels ? mixer.channels : []
    readonly property bool isMonitoring: mixer ? mixer.isMonitoring === true : false
    readonly property var outputConnection: mixer ? mixer.outputConnection : null
    readonly property var outputDevices: monitoringDevices(mixer && mixer.outputDevices ? mixer.outputDevices.devices : [])

    delegate: MenuBarItem {
        implicitHeight: topMenu.height
        topPadding: 0
        bottomPadding: 0
    }

    signal deviceSelected(var device, int channelLeft, int channelRight)
    signal reloadDevicesSelected()
    signal helpSupportSelected()

    // Output devices offered for monitoring: every one but the loop-back device.
    function monitoringDevices(devices) {
        var list = [];
        for (var i = 0; devices && i < devices.length; ++i) {
            var name = String(devices[i].name);
            if (name.indexOf(Constants.loopbackDeviceName) < 0)
                list.push(devices[i]);
        }
        return list;
    }

    // The channel pairs of a device among its first 16 channels, 0-based;
    // a one-channel device offers its only channel, an odd last channel is left out.
    function channelPairs(numberOfChannels) {
        var n = Math.min(Number(numberOfChannels) || 0, 16);
        if (n === 1)
            return [{ text: "Channel 1", left: 0, right: 0 }];
        var pairs = [];
        for (var left = 0; left + 1 < n; left += 2)
            pairs.push({ text: "Channels " + (left + 1) + " and " + (left + 2), left: left, right: left + 1 });
        return pairs;
    }

    function isCurrentOutput(device, left, right) {
        var connection = outputConnection;
        return isMonitoring && connection !== null && connection !== undefined && connection.device
                && String(connection.device.name) === String(device.name)
                && connection.leftChannel === left && connection.rightChannel === right;
    }

    function raiseMainWindow() {
        rootWindow.raiseWindow(WindowQML);
    }

    function togglePreferences() {
        var preferences = rootWindow.windowPreferences;
        if (preferences && preferences.visible)
            preferences.hide();
        else
            rootWindow.showPreferences();
    }

    function openHelpEntry(text, url) {
        rootWindow.sendAnalytics("help_menu", "open", text);
        WindowQML.openURLInBrowser(String(url));
    }

    // Entries a little tighter than the style's, so that long device lists fit the window.
    component Entry: PlainMenuItem {
        implicitHeight: 30 * topMenu.units
    }

    // A menu entry that shows its shortcut; the shortcut itself is one of
    // the application-wide Shortcut objects below, never the entry's own.
    component ShortcutEntry: Entry {
        id: entry
        property string shortcutText: ""
        contentItem: Item {
            implicitWidth: label.implicitWidth + keys.implicitWidth + 40 * topMenu.units
            implicitHeight: label.implicitHeight
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                font: entry.font
                color: entry.enabled ? "#1a1a1a" : "#b3b3b3"
            }
            Text {
                id: keys
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: entry.shortcutText
                font: entry.font
                color: "#999999"
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+1"
        context: Qt.ApplicationShortcut
        enabled: topMenu.enableMenuElements
        onActivated: topMenu.raiseMainWindow()
    }
    Shortcut {
        sequence: "Ctrl+2"
        context: Qt.ApplicationShortcut
        enabled: topMenu.enableMenuElements
        onActivated: rootWindow.showChat()
    }
    Shortcut {
        sequence: "Ctrl+3"
        context: Qt.ApplicationShortcut
        enabled: topMenu.enableMenuElements
        onActivated: rootWindow.showZavorivi()
    }
    Shortcut {
        sequence: "Ctrl+4"
        context: Qt.ApplicationShortcut
        enabled: topMenu.enableMenuElements
        onActivated: rootWindow.showPlaylist()
    }
    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        enabled: topMenu.enableMenuElements
        onActivated: topMenu.togglePreferences()
    }

    Menu {
        title: "Window"
        ShortcutEntry {
            text: "Broadcast"; shortcutText: "Ctrl+1"
            enabled: topMenu.enableMenuElements
            onTriggered: topMenu.raiseMainWindow()
        }
        ShortcutEntry {
            text: "Chat"; shortcutText: "Ctrl+2"
            enabled: topMenu.enableMenuElements
            onTriggered: rootWindow.showChat()
        }
        ShortcutEntry {
            text: "Recordings"; shortcutText: "Ctrl+3"
            enabled: topMenu.enableMenuElements
            onTriggered: rootWindow.showZavorivi()
        }
        ShortcutEntry {
            text: "Playlist"; shortcutText: "Ctrl+4"
            enabled: topMenu.enableMenuElements
            onTriggered: rootWindow.showPlaylist()
        }
        ShortcutEntry {
            text: "Preferences"; shortcutText: "Ctrl+,"
            enabled: topMenu.enableMenuElements
            onTriggered: topMenu.togglePreferences()
        }
    }

    Menu {
        id: monitoringMenu
        objectName: "monitoringMenu"
        title: "Monitoring"
        delegate: Entry {}

        // One entry per mixer channel, then one sub-menu per output device;
        // both lists are rebuilt whenever the mixer's change.
        Instantiator {
            model: topMenu.mixerChannels
            delegate: Entry {
                text: modelData.number + ' - ' + modelData.name
                checkable: true
                checked: modelData.monitoringEnabled === true
                enabled: topMenu.isMonitoring
                onTriggered: {
                    modelData.monitoringEnabled = !modelData.monitoringEnabled;
                    checked = Qt.binding(function () { return modelData.monitoringEnabled === true; });
                }
            }
            onObjectAdded: monitoringMenu.insertItem(index, object)
            onObjectRemoved: monitoringMenu.removeItem(object)
        }
        Entry {
            id: outputTitle
            text: "Select output device:"
            enabled: false
        }
        Instantiator {
            model: topMenu.outputDevices
            delegate: Menu {
                id: deviceMenu
                readonly property var device: modelData
                title: String(modelData.nameList !== undefined && modelData.nameList !== "" ? modelData.nameList : modelData.name)
                Instantiator {
                    model: topMenu.channelPairs(deviceMenu.device.numberOfChannels)
                    delegate: Entry {
                        text: modelData.text
                        checkable: true
                        checked: topMenu.isCurrentOutput(deviceMenu.device, modelData.left, modelData.right)
                        onTriggered: {
                            // The check follows the mixer's output, not the click.
                            checked = Qt.binding(function () {
                                return topMenu.isCurrentOutput(deviceMenu.device, modelData.left, modelData.right);
                            });
                            topMenu.deviceSelected(deviceMenu.device, modelData.left, modelData.right);
                        }
                    }
                    onObjectAdded: deviceMenu.insertItem(index, object)
                    onObjectRemoved: deviceMenu.removeItem(object)
                }
            }
            onObjectAdded: monitoringMenu.insertMenu(topMenu.mixerChannels.length + 1 + index, object)
            onObjectRemoved: monitoringMenu.removeMenu(object)
        }
        Entry {
            text: 'No Monitoring'
            checkable: true
            checked: !topMenu.isMonitoring
            onTriggered: {
                checked = Qt.binding(function () { return !topMenu.isMonitoring; });
                topMenu.deviceSelected(null, 0, 0);
            }
        }
        Entry {
            text: "Reload devices..."
            onTriggered: topMenu.reloadDevicesSelected()
        }
    }

    Menu {
        title: "Recordings"
        Entry {
            text: "Go to recordings"
            enabled: topMenu.enableMenuElements
            onTriggered: rootWindow.showZavorivi()
        }
    }

    Menu {
        id: toolsMenu
        title: "Tools"
        Entry {
            text: "Reveal debug logs..."
            visible: settings.showLogsMenu === true
            height: visible ? implicitHeight : 0
            onTriggered: WindowQML.revealLogs()
        }
    }

    Menu {
        id: helpMenu
        objectName: "helpMenu"
        title: "Help"
        width: 260 * topMenu.units
        Entry {
            text: "Ondelo Help - Ask us anything"
            visible: !!rootWindow.currentUser && rootWindow.currentUser.inAppSupportEnabled === true
            height: visible ? implicitHeight : 0
            onTriggered: topMenu.helpSupportSelected()
        }
        Instantiator {
            model: modelHelpMenus
            delegate: Entry {
                text: helpText
                visible: helpText !== ""
                height: visible ? implicitHeight : 0
                onTriggered: topMenu.openHelpEntry(helpText, url)
            }
            onObjectAdded: helpMenu.insertItem(index + 1, object)
            onObjectRemoved: helpMenu.removeItem(object)
        }
    }
}
