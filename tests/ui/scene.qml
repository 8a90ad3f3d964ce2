import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15

// Two windows, a text field with a placeholder, a button, a shortcut, a modal
// window, a dialog that Escape closes and destroys, one that a typed character
// closes and destroys, and a window that reports its Close event: what the
// driver's test acts on. Every action is echoed on standard output.
Window {
    id: main
    title: "Scene"
    width: 320; height: 420
    visible: true
    property int noticesDismissed: 0

    Column {
        spacing: 6
        anchors.centerIn: parent
        TextField {
            id: name
            placeholderText: "User name"
            focus: true
            onAccepted: console.log("accepted " + text)
        }
        Button {
            text: "Greet"
            onClicked: { greeting.text = "Hello " + name.text; console.log("clicked Greet") }
        }
        Text { id: greeting; text: "" }
        Text { text: "Hidden label"; visible: false }
        Rectangle {
            objectName: "swatch"
            width: 20; height: 20; color: "red"
            MouseArea { anchors.fill: parent; onClicked: console.log("clicked swatch") }
        }
        Button { text: "Ask"; onClicked: modal.show() }
        Slider {
            objectName: "level"
            from: 0; to: 100; stepSize: 1; value: 50
            onPressedChanged: if (!pressed) console.log("level " + value)
        }
        Button { text: "Pick"; onClicked: picker.popup(this, 0, height) }
        Button { text: "Notice"; onClicked: notice.createObject(main) }
        Button { text: "Prompt"; onClicked: prompt.createObject(main) }
    }

    // As the program's dialogs: made for one question, gone once answered.
    Component {
        id: notice
        Window {
            id: dialog
            title: "Notice"
            modality: Qt.ApplicationModal
            flags: Qt.Dialog
            width: 200; height: 100
            visible: true
            property bool reported: false
            function report() {
                if (reported)
                    return;
                reported = true;
                main.noticesDismissed += 1;
                console.log("notice dismissed " + main.noticesDismissed);
                dialog.visible = false;
                dialog.destroy();
            }
            Component.onCompleted: requestActivate()
            Shortcut { sequence: "Esc"; onActivated: dialog.report() }
            Item { anchors.fill: parent; focus: true; Keys.onEscapePressed: dialog.report() }
            Text { anchors.centerIn: parent; text: "Escape dismisses me" }
        }
    }

    // A one-line question that a typed "." answers: the dialog goes with the
    // key that answered it, whatever was typed after.
    Component {
        id: prompt
        Window {
            id: promptDialog
            title: "Prompt"
            flags: Qt.Dialog
            width: 200; height: 100
            visible: true
            Component.onCompleted: requestActivate()
            TextField {
                anchors.centerIn: parent
                placeholderText: "Answer"
                focus: true
                Keys.onPressed: {
                    if (event.text !== ".")
                        return;
                    event.accepted = true;
                    console.log("prompt answered " + text);
                    promptDialog.visible = false;
                    promptDialog.destroy();
                }
            }
        }
    }

    Menu {
        id: picker
        MenuItem { text: "First"; onTriggered: console.log("picked First") }
        MenuSeparator {}
        Menu { title: "More"; MenuItem { text: "Deep" } }
        MenuItem { text: "Last"; checkable: true; checked: true }
    }

    Shortcut { sequence: "Ctrl+G"; onActivated: console.log("shortcut") }

    Window {
        id: modal
        title: "Question"
        modality: Qt.ApplicationModal
        width: 200; height: 100
        Button { anchors.centerIn: parent; text: "Yes"; onClicked: { console.log("answered"); modal.close() } }
    }

    Window {
        id: closable
        title: "Closable"
        width: 150; height: 80
        visible: true
        x: 400
        onClosing: console.log("closing Closable")
        Text { anchors.centerIn: parent; text: "Close me" }
    }
}
