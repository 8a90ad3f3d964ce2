import QtQuick 2.15
import QtQuick.Controls 2.15
import "Components"
import "js/apiclient.js" as ApiClient
import "js/tools.js" as Tools

// The broadcast category chooser. The service's categories arrive unsorted;
// they are listed by group, then name. The index starts beyond the list so
// that selecting the stored category counts as a change and is announced
// like any later choice.
ComboBox {
    id: combo
    readonly property real units: settings.sizeScaling
    readonly property int noSelection: 10000
    readonly property int defaultCategoryId: 36
    property var categories: []

    height: 28 * units
    model: ListModel { id: names }
    textRole: "name"
    currentIndex: noSelection

    function hasSelection() {
        return currentIndex >= 0 && currentIndex < categories.length;
    }

    function getCurrentCategory() {
        return hasSelection() ? categories[currentIndex].id : -1;
    }

    function getCurrentCategoryColor() {
        return hasSelection() ? "#" + categories[currentIndex].color : "transparent";
    }

    function indexOfId(id) {
        for (var i = 0; i < categories.length; ++i) {
            if (String(categories[i].id) === String(id))
                return i;
        }
        return -1;
    }

    function getCategoryName(id) {
        var index = indexOfId(id);
        return index >= 0 ? categories[index].name : "Eclectic";
    }

    function setCategory(id) {
        var index = indexOfId(id);
        if (index < 0 && categories.length > 0)
            index = 0;
        if (index >= 0)
            currentIndex = index;
    }

    function load(reply) {
        var list = Array.isArray(reply) ? reply.filter(function (c) { return c && typeof c === "object"; }) : [];
        if (list.length === 0) {
            Tools.logError("No category retrieved from the API.");
            return;
        }
        list.sort(Tools.dynamicSortMultiple("group", "name"));
        categories = list;
        names.clear();
        for (var i = 0; i < list.length; ++i)
            names.append({ name: String(list[i].name) });
        var stored = String(settings.broadcastCategory);
        setCategory(stored !== "" ? stored : defaultCategoryId);
    }

    function reload() {
        var request = new ApiClient.APIRequest();
        request.get(settings.apiHost + "/categories", {
            expect: "array",
            success: function (reply) { combo.load(reply); },
            error: function () { combo.load([]); }
        });
    }

    onCurrentIndexChanged: {
        if (!hasSelection())
            return;
        var category = categories[currentIndex];
        rootWindow.sendAnalytics("broadcast_info", "category_changed",
                                 rootWindow.isBroadcasting ? ":while_broadcasting" : ":without_broadcasting");
        WindowQML.settingsSet("ONDELO_BROADCAST_CATEGORY", category.id);
        settings.broadcastCategory = String(category.id);
        rootWindow.setCurrentCategoryColor(getCurrentCategoryColor());
    }

    Component.onCompleted: reload()

    background: Rectangle {
        color: combo.pressed ? "#f2f2f2" : "#ffffff"
        border.color: "#d3d3d3"
        radius: 2 * combo.units
    }
    contentItem: Row {
        leftPadding: 8 * combo.units
        spacing: 6 * combo.units
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            visible: combo.hasSelection()
            width: 8 * combo.units
            height: width
            radius: width / 2
            color: combo.getCurrentCategoryColor()
        }
        TextStyledAvenir {
            anchors.verticalCenter: parent.verticalCenter
            width: combo.width - 40 * combo.units
            elide: Text.ElideRight
            color: combo.hasSelection() ? "#1a1a1a" : "#999999"
            text: combo.hasSelection() ? combo.categories[combo.currentIndex].name : "And select a category"
        }
    }
    delegate: ItemDelegate {
        width: combo.width
        text: name
        highlighted: combo.highlightedIndex === index
        contentItem: Row {
            spacing: 6 * combo.units
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8 * combo.units
                height: width
                radius: width / 2
                color: combo.categories[index] ? "#" + combo.categories[index].color : "transparent"
            }
            TextStyledAvenir {
                anchors.verticalCenter: parent.verticalCenter
                text: name
                color: "#1a1a1a"
            }
        }
    }
}
