import QtQuick 2.12

// A strip's link to a device: a channel pair, or one channel (mono) given
// twice. Channels are 0-based; texts count from 1.
QtObject {
    property var device: null
    property int leftChannel: 0
    property int rightChannel: 0
    readonly property bool mono: leftChannel === rightChannel

    function deviceName() {
        if (!device)
            return "";
        return device.group === 'default' ? device.nameList : device.name;
    }

    function channels() {
        return [{ channelIndex: leftChannel, deviceName: deviceName() },
                { channelIndex: rightChannel, deviceName: deviceName() }];
    }

    function equals(other) {
        return other !== null && other !== undefined && deviceName() === other.deviceName()
            && leftChannel === other.leftChannel && rightChannel === other.rightChannel;
    }

    function mixerChannelName() {
        var name = device ? device.nameList : "";
        if (!mono && device && device.numberOfChannels > 2)
            return (leftChannel + 1) + "/" + (rightChannel + 1) + " " + name;
        if (mono && device && device.numberOfChannels > 1)
            return "(" + (leftChannel + 1) + ") " + name;
        return name;
    }

    function deviceNameWithChannels() {
        var name = device ? device.nameList : "";
        if (mono)
            return name + " (Channel " + (leftChannel + 1) + ")";
        return name + " (Channels " + (leftChannel + 1) + " and " + (rightChannel + 1) + ")";
    }
}
