import QtQuick 2.12
import QtQuick.Controls 2.12
import "Components"
import "js/tools.js" as Tools
import "js/mixer.js" as MixerRules

// A device menu: a strip's ("INPUTDEVICES"), the set-up wizard's input list
// ("INPUTDEVICES_COMPACT") or the monitoring output's ("OUTPUTDEVICES").
// Its items are made anew each time it opens, from `devices` and from what
// is chosen now: the strip's connection (`channel`), or `outputConnection`
// ({deviceName, leftChannel, rightChannel} or null) for the output menu.
Menu {
    id: menu

    property var devices: null
    property var channel: null
    property var outputConnection: null
    property string state: "INPUTDEVICES"

    readonly property bool isStripMenu: state === "INPUTDEVICES"
    readonly property bool isInputMenu: state !== "OUTPUTDEVICES"

    signal deviceSelected(var device, int leftChannel, int rightChannel)
    signal noDeviceSelected()
    signal reloadDevicesSelected()

    property var ownedMenus: []

    // The style's own item background reads its item through an id that is
    // already null while a removed item is torn down (the menu is rebuilt on
    // every opening, also when a sub-menu entry is still highlighted): this
    // one looks before it reads.
    component Entry: PlainMenuItem {
        id: entry
        background: Rectangle {
            implicitWidth: 200
            implicitHeight: 40
            x: 1
            y: 1
            width: entry ? entry.width - 2 : 0
            height: entry ? entry.height - 2 : 0
            color: !entry ? "transparent" : entry.down ? entry.palette.midlight
                                                         : entry.highlighted ? entry.palette.light : "transparent"
        }
    }

    delegate: Entry {}

    Component { id: itemComponent; Entry {} }
    Component { id: separatorComponent; MenuSeparator {} }
    Component { id: subMenuComponent; Menu { delegate: Entry {} } }

    onAboutToShow: rebuild()

    // {deviceName, left, right} of what is chosen now, or null.
    function currentChoice() {
        if (isInputMenu) {
            if (!channel || !channel.connection)
                return null;
            var c = channel.connection;
            return { deviceName: c.deviceName(), left: c.leftChannel, right: c.rightChannel };
        }
        if (!outputConnection)
            return null;
        return { deviceName: outputConnection.deviceName, left: outputConnection.leftChannel,
                 right: outputConnection.rightChannel };
    }

    function uses(device, left, right) {
        var choice = currentChoice();
        return choice !== null && device !== null && choice.deviceName === device.name && choice.left === left
            && choice.right === right;
    }

    function select(device, left, right) {
        Tools.logInfo("[MixerMenu: selecting device \"" + device.name + "\" channels " + left + " and " + right + "]");
        menu.deviceSelected(device, left, right);
    }

    function addText(text, properties) {
        var item = itemComponent.createObject(null, properties || {});
        item.text = text;
        menu.addItem(item);
        return item;
    }

    function addSeparator(target) {
        (target || menu).addItem(separatorComponent.createObject(null));
    }

    function clearItems() {
        while (menu.count > 0)
            menu.removeItem(menu.itemAt(0));
        for (var i = 0; i < ownedMenus.length; ++i)
            ownedMenus[i].destroy();
        ownedMenus = [];
    }

    function choiceItem(target, device, left, right, text) {
        var item = itemComponent.createObject(null, { text: text, checkable: true });
        item.checked = uses(device, left, right);
        item.enabled = !item.checked;
        item.triggered.connect(function () { select(device, left, right); });
        target.addItem(item);
    }

    function rebuild() {
        clearItems();
        var collection = devices;
        if (isStripMenu) {
            addText('Quick start:', { enabled: false });
            if (collection && collection.hasDefaultDevice) {
                var defaultDevice = collection.defaultDevice;
                var right = defaultDevice.numberOfChannels === 1 ? 0 : 1;
                var defaultItem = addText(defaultDevice.nameList, { checkable: true });
                var choice = currentChoice();
                defaultItem.checked = choice !== null && choice.deviceName === defaultDevice.name && choice.left === 0;
                defaultItem.triggered.connect(function () { select(defaultDevice, 0, right); });
            } else {
                addText('  (No default device available)', { enabled: false });
            }
            if (collection && collection.hasLoopbackDevice) {
                var loopback = collection.loopbackDevice;
                var loopbackItem = addText(Constants.loopbackDeviceName, { checkable: true });
                loopbackItem.checked = uses(loopback, 0, 1);
                loopbackItem.triggered.connect(function () { select(loopback, 0, 1); });
            }
            addSeparator();
        }
        addText(state === "OUTPUTDEVICES" ? "Select output device:" : 'All devices:', { enabled: false });

        var list = collection ? collection.devices : [];
        for (var d = 0; d < list.length; ++d) {
            var device = list[d];
            var sub = subMenuComponent.createObject(null, { title: device.nameList });
            var pairs = MixerRules.channelPairs(device.numberOfChannels);
            for (var p = 0; p < pairs.length; ++p)
                choiceItem(sub, device, pairs[p].left, pairs[p].right, pairs[p].text);
            var monos = isInputMenu ? MixerRules.monoChannels(device.numberOfChannels) : [];
            if (monos.length > 0) {
                addSeparator(sub);
                var monoTitle = itemComponent.createObject(null, { text: 'Mono Channels:', enabled: false });
                sub.addItem(monoTitle);
                for (var m = 0; m < monos.length; ++m)
                    choiceItem(sub, device, monos[m].left, monos[m].right, monos[m].text);
            }
            ownedMenus.push(sub);
            menu.addMenu(sub);
        }

        if (isStripMenu) {
            addSeparator();
            var noInput = addText('No Input', { checkable: true });
            noInput.checked = currentChoice() === null;
            noInput.triggered.connect(function () { menu.noDeviceSelected(); });
        }
        addSeparator();
        var reload = addText('Reload devices');
        reload.triggered.connect(function () { menu.reloadDevicesSelected(); });
    }
}
