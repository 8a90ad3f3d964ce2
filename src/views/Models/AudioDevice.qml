import QtQuick 2.12
import "../js/mixer.js" as MixerRules

// One device of the engine's lists, with the name, group and place in the
// menus the interface gives it. `fromEntry(map)` fills it from a device map
// of the window object (missing fields: false, 0, "").
QtObject {
    property string name: ""
    property bool isLoopback: false
    property bool isDefault: false
    property int numberOfChannels: 0
    property string hostApi: ""
    property string nameList: ""
    property string group: ""
    property int sortScore: 100

    function fromEntry(entry) {
        var described = MixerRules.describeDevice(entry || {});
        name = described.name;
        isLoopback = described.isLoopback;
        isDefault = described.isDefault;
        numberOfChannels = described.numberOfChannels;
        hostApi = described.hostApi;
        nameList = described.nameList;
        group = described.group;
        sortScore = described.sortScore;
    }

    // A stored device object: the fields as they were written.
    function fromStored(stored) {
        fromEntry(stored);
        if (stored.group !== undefined)
            group = String(stored.group);
        if (stored.nameList !== undefined)
            nameList = String(stored.nameList);
        if (typeof stored.sortScore === "number")
            sortScore = stored.sortScore;
    }

    function toStored() {
        return { name: name, isLoopback: isLoopback, isDefault: isDefault, numberOfChannels: numberOfChannels,
                 hostApi: hostApi, group: group, nameList: nameList, sortScore: sortScore };
    }
}
