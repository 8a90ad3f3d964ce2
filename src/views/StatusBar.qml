import QtQuick 2.12
import "Components"

// Short messages over the top of the live-status square: the bar slides
// down, stays four seconds and slides away. A new message cuts the running
// one short.
Item {
    id: statusBar

    readonly property real units: settings.sizeScaling
    property string message: ""
    property bool isError: false
    property bool isSuccess: false
    readonly property bool showing: bar.visible

    width: 245 * units
    height: 36 * units
    clip: true

    function displayMessage(type, text, displayNotif) {
        isError = type === "error";
        isSuccess = type === "success";
        animation.stop();
        bar.y = -bar.height;
        message = text;
        bar.visible = true;
        animation.start();
        if (displayNotif)
            WindowQML.showNotification("Ondelo", text, "notification");
    }

    function close() {
        animation.stop();
        bar.y = -bar.height;
        bar.visible = false;
    }

    Connections {
        target: rootWindow
        function onDisplayStatusMessage(type, text, displayNotif) {
            statusBar.displayMessage(type, text, displayNotif);
        }
    }

    Rectangle {
        id: bar
        objectName: "statusBarPanel"
        width: parent.width
        height: parent.height
        y: -height
        visible: false
        color: statusBar.isError ? "#f2555b" : (statusBar.isSuccess ? "#72c4da" : "#b3b3b3")

        ScaledImage {
            id: icon
            filename: statusBar.isError ? "images/status_error.png" : "images/status_success.png"
            visible: statusBar.isError || statusBar.isSuccess
            anchors.verticalCenter: parent.verticalCenter
            x: 10 * statusBar.units - (width - width * scale) / 2
        }

        TextStyledAvenirHeavy {
            objectName: "statusBarText"
            text: statusBar.message
            font.capitalization: Font.AllUppercase
            color: "#ffffff"
            font.pixelSize: 10 * statusBar.units
            font.letterSpacing: 1
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            lineHeight: 1.1
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: (icon.visible ? 34 : 10) * statusBar.units
            anchors.rightMargin: (closeIcon.visible ? 34 : 10) * statusBar.units
            horizontalAlignment: icon.visible ? Text.AlignLeft : Text.AlignHCenter
        }

        Item {
            id: closeIcon
            objectName: "statusBarClose"
            visible: statusBar.isError || statusBar.isSuccess
            width: 30 * statusBar.units
            height: parent.height
            anchors.right: parent.right
            ScaledImage {
                filename: "images/status_close.png"
                anchors.centerIn: parent
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: statusBar.close()
            }
        }
    }

    SequentialAnimation {
        id: animation
        NumberAnimation { target: bar; property: "y"; to: 0; duration: 500; easing.type: Easing.OutCubic }
        PauseAnimation { duration: 4000 }
        NumberAnimation { target: bar; property: "y"; to: -bar.height; duration: 100 }
        ScriptAction { script: bar.visible = false }
    }
}
