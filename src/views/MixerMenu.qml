// Stand-in until the real component lands
import QtQuick 2.12
import QtQuick.Controls 2.12

// A device menu: one entry per device of `devices` on its first channel pair
// (its only channel for a one-channel device), then 'Reload devices'.
Menu {
    id: menu
    property var devices: null
    property var channel: null
    property var outputConnection: null
    property string state: "INPUTDEVICES"
    signal deviceSelected(var device, int leftChannel, int rightChannel)
    signal noDeviceSelected()
    signal reloadDevicesSelected()

    MenuItem {
        text: menu.state === "OUTPUTDEVICES" ? "Select output device:" : 'All devices:'
        enabled: false
    }
    Instantiator {
        model: menu.devices ? menu.devices.devices : []
        delegate: MenuItem {
            text: modelData.nameList
            onTriggered: {
                var right = modelData.numberOfChannels === 1 ? 0 : 1;
                console.log("[MixerMenu: selecting device \"" + modelData.name + "\" channels 0 and " + right + "]");
                menu.deviceSelected(modelData, 0, right);
            }
        }
        onObjectAdded: menu.insertItem(index + 1, object)
        onObjectRemoved: menu.removeItem(object)
    }
    MenuSeparator {}
    MenuItem {
        text: 'Reload devices'
        onTriggered: menu.reloadDevicesSelected()
    }
}
