import QtQuick 2.12
import "../Components"

// The engine's input or output devices, sorted for the menus (lower score
// first; equal scores keep the order they came in). The output collection
// ignores the loop-back device.
QtObject {
    id: collection

    property var devices: []
    readonly property int count: devices.length
    property var defaultDevice: null
    property var loopbackDevice: null
    readonly property bool hasDefaultDevice: defaultDevice !== null
    readonly property bool hasLoopbackDevice: loopbackDevice !== null
    property bool ignoreLoopbackDevice: false

    property Component deviceComponent: Component { AudioDevice {} }

    function isLoopbackDevice(name) {
        return String(name).indexOf(Constants.loopbackDeviceName) !== -1;
    }

    function hasDevice(name) {
        return get(name) !== null;
    }

    // By position in the sorted list, or by device name; null when absent.
    function get(indexOrName) {
        if (typeof indexOrName === "number")
            return indexOrName >= 0 && indexOrName < devices.length ? devices[indexOrName] : null;
        for (var i = 0; i < devices.length; ++i) {
            if (devices[i].name === String(indexOrName))
                return devices[i];
        }
        return null;
    }

    // Adds a device map of the window object; false when refused (a name
    // already present, or a loop-back device where those are ignored).
    function add(entry) {
        if (!entry || entry.name === undefined || hasDevice(entry.name))
            return false;
        if (ignoreLoopbackDevice && (entry.isLoopback === true || isLoopbackDevice(entry.name)))
            return false;
        var device = deviceComponent.createObject(collection);
        device.fromEntry(entry);
        var list = devices.slice();
        list.push(device);
        // Array.prototype.sort is not stable everywhere: break ties by arrival.
        var arrival = list.map(function (d, i) { return { device: d, index: i }; });
        arrival.sort(function (a, b) { return a.device.sortScore - b.device.sortScore || a.index - b.index; });
        devices = arrival.map(function (e) { return e.device; });
        if (device.isDefault || defaultDevice === null)
            defaultDevice = device;
        else if (isLoopbackDevice(device.name))
            loopbackDevice = device;
        return true;
    }

    function clear() {
        var old = devices;
        devices = [];
        defaultDevice = null;
        loopbackDevice = null;
        for (var i = 0; i < old.length; ++i)
            old[i].destroy();
    }
}
