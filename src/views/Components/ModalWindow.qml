import QtQuick 2.12
import QtQuick.Window 2.12

// A question or a notice over the application. Button i reports i; the
// close icon and Escape report -1. Once it has reported, the dialog goes.
Window {
    id: modal
    property string textMain: ""
    property string textDetails: ""
    property color textMainColor: "#1a1a1a"
    property color textDetailsColor: "#808080"
    property int textDetailsFormat: Text.PlainText
    property bool showCheckbox: false
    property var buttonsInfo: [{text: "Ok"}]
    readonly property real units: settings.sizeScaling
    property bool reported: false
    signal clicked(int pressedButton)
    signal clickedWithCheckbox(int pressedButton, bool checkboxPressed)

    function report(pressedButton) {
        if (reported)
            return;
        reported = true;
        if (showCheckbox)
            clickedWithCheckbox(pressedButton, checkbox.checked);
        else
            clicked(pressedButton);
        modal.visible = false;
        modal.destroy();
    }

    title: textMain
    modality: Qt.ApplicationModal
    flags: Qt.Dialog | (Qt.platform.os === "osx" ? Qt.WindowStaysOnTopHint : 0)
    width: Math.max(360 * units, titleText.implicitWidth + 60)
    height: layout.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: "#ffffff"
    visible: true

    onClosing: {
        close.accepted = false;
        report(-1);
    }
    Component.onCompleted: requestActivate()

    Shortcut {
        sequence: "Esc"
        onActivated: modal.report(-1)
    }

    Column {
        id: layout
        width: modal.width
        focus: true
        Keys.onEscapePressed: modal.report(-1)

        Item {
            width: parent.width
            height: 50 * modal.units
            TextStyledAvenirHeavy {
                id: titleText
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: modal.textMain
                color: modal.textMainColor
                font.pointSize: (isMac ? 14 : 11) * modal.units
            }
            ButtonImage {
                id: closeIcon
                objectName: "closeIcon"
                anchors.right: parent.right
                anchors.rightMargin: 12 * modal.units
                anchors.verticalCenter: parent.verticalCenter
                filename: "images/close.png"
                onClicked: modal.report(-1)
            }
        }
        Rectangle { width: parent.width; height: 1; color: "#cccccc" }
        Item {
            width: parent.width
            height: details.implicitHeight + 40 * modal.units
            TextEdit {
                id: details
                x: 20 * modal.units
                y: 20 * modal.units
                width: parent.width - 40 * modal.units
                text: modal.textDetails
                textFormat: modal.textDetailsFormat
                color: modal.textDetailsColor
                font.family: avenir.name
                font.pointSize: (Qt.platform.os === "osx" ? 13 : 10) * modal.units
                horizontalAlignment: TextEdit.AlignHCenter
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                activeFocusOnPress: false
            }
        }
        Item {
            visible: modal.showCheckbox
            width: parent.width
            height: visible ? 30 * modal.units : 0
            Row {
                anchors.centerIn: parent
                spacing: 8 * modal.units
                ButtonImage {
                    id: checkbox
                    objectName: "checkbox"
                    property bool checked: false
                    filename: checked ? "images/checkboxOn.png" : "images/checkboxOff.png"
                    onClicked: checked = !checked
                }
                TextStyledAvenir {
                    text: "Don't show this again"
                    color: "#808080"
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: "#cccccc" }
        Row {
            id: buttonRow
            width: parent.width
            height: 45 * modal.units
            Repeater {
                id: buttons
                model: modal.buttonsInfo.length
                Item {
                    id: cell
                    width: buttonRow.width / buttons.count
                    height: buttonRow.height
                    Rectangle {
                        id: button
                        objectName: "modalButton" + index
                        property string text: ""
                        property color textColor: "#333333"
                        anchors.fill: parent
                        color: mouse.containsMouse ? "#999999" : "#ffffff"
                        Component.onCompleted: {
                            var info = modal.buttonsInfo[index];
                            for (var name in info) {
                                if (name in button)
                                    button[name] = info[name];
                            }
                        }
                        TextStyledAvenir {
                            anchors.centerIn: parent
                            text: button.text
                            color: button.textColor
                        }
                        MouseArea {
                            id: mouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: modal.report(index)
                        }
                    }
                    Rectangle {
                        visible: index > 0
                        width: 1
                        height: parent.height
                        color: "#cccccc"
                    }
                }
            }
        }
    }
}
