import QtQuick 2.15
import "Components"
import "js/apiclient.js" as ApiClient
import "js/tools.js" as Tools

// The broadcast details panel: title and category, editable also while live.
// It slides over the live-status square and hosts the invisible go-live
// control, which the root window's buttonBroadcastClicked() toggles.
Rectangle {
    id: panel
    readonly property real units: settings.sizeScaling
    property bool shown: false
    property alias inputTitle: titleField
    property alias listCategories: categories
    // The go-live control placed in this panel (toggle(), stop()).
    property var startControl: startControlItem
    property string titleOnFocus: ""

    color: "#ffffff"
    x: shown ? 0 : -width
    visible: x > -width

    Behavior on x {
        NumberAnimation { duration: 300; easing.type: Easing.InOutCubic }
    }

    onShownChanged: rootWindow.sendAnalytics("views", "broadcast_info", shown ? "displayed" : "hidden")

    function leaveField() {
        titleField.focus = false;
        panel.forceActiveFocus();
    }

    function cancel() {
        leaveField();
        shown = false;
    }

    function submit() {
        if (rootWindow.isOnAir) {
            var uid = startControlItem.onAirBroadcastUid();
            var segment = Tools.pathSegment(uid);
            if (segment !== "") {
                var title = titleField.text !== "" ? titleField.text
                                                   : rootWindow.currentUser.username + " on Ondelo";
                WindowQML.updateBroadcastTitle(uid, title);
                var request = new ApiClient.APIRequest();
                request.put(settings.apiHost + "/broadcasts/" + segment, {
                    data: { broadcast: { title: title, category_id: categories.getCurrentCategory() } },
                    expect: "any",
                    success: function () {
                        Tools.logInfo("Category and title updated properly");
                    },
                    error: function (answer) {
                        Tools.logError("Error updating category and title : " + JSON.stringify(answer.responseObject));
                    }
                });
            }
        }
        rootWindow.currentBroadcastTitle = titleField.text;
        rootWindow.setCategoryColor(categories.getCurrentCategoryColor());
        leaveField();
        shown = false;
    }

    Connections {
        target: rootWindow
        function onCurrentBroadcastTitleChanged() {
            titleField.text = rootWindow.currentBroadcastTitle;
        }
        function onButtonBroadcastClicked() {
            if (panel.startControl)
                panel.startControl.toggle();
        }
    }

    // Presses on the panel stay on the panel, never on the square below.
    MouseArea {
        anchors.fill: parent
        onClicked: panel.leaveField()
    }

    Column {
        x: 15 * units
        y: 45 * units
        width: parent.width - 30 * units
        spacing: 8 * units

        TextStyledAvenirHeavy {
            text: "Broadcast title"
            color: "#1a1a1a"
        }
        TextFieldStyledAvenir {
            id: titleField
            objectName: "inputTitle"
            width: parent.width
            placeholderText: "Enter a broadcast title..."
            text: rootWindow.currentBroadcastTitle
            backgroundColorFocus: "#f2f2f2"
            onActiveFocusChanged: if (activeFocus) panel.titleOnFocus = text
            Keys.onPressed: {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Tab) {
                    panel.leaveField();
                    event.accepted = true;
                } else if (event.key === Qt.Key_Escape) {
                    text = panel.titleOnFocus;
                    panel.leaveField();
                    event.accepted = true;
                }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#d3d3d3" }
        }

        Item { width: 1; height: 6 * units }

        TextStyledAvenirHeavy {
            text: "Category"
            color: "#1a1a1a"
        }
        ListViewCategories {
            id: categories
            objectName: "listCategories"
            width: parent.width
        }

        ButtonStartBroadcast {
            id: startControlItem
            objectName: "goLiveControl"
            titleInput: titleField
            categoryList: categories
        }

        Item { width: 1; height: 10 * units }

        Row {
            spacing: 10 * units
            Button {
                width: 100 * units
                height: 32 * units
                text: "Cancel"
                onClicked: panel.cancel()
            }
            Button {
                width: 100 * units
                height: 32 * units
                color: "#f03e45"
                text: "Submit"
                onClicked: panel.submit()
            }
        }
    }
}
