import QtQuick 2.12
import "Components"
import "js/tools.js" as Tools

// The bar over the status bar while the streaming connection is lost: it
// slides in on the first report of the loss, counts down to the next attempt
// on each "waiting" report and slides out once connected again.
Item {
    id: reconnecting

    readonly property real units: settings.sizeScaling
    property string currentState: "connected"
    property bool applyAnimation: true
    property int countdown: -1
    property string message: kLostText
    readonly property string kLostText: "You lost your internet connection. Reconnecting..."
    readonly property bool showing: bar.visible

    width: 245 * units
    height: 36 * units
    clip: true

    function reset() {
        slideIn.stop();
        slideOut.stop();
        countdownTimer.stop();
        message = kLostText;
        bar.y = -bar.height;
        bar.visible = false;
    }

    function handleStatus(status, seconds) {
        Tools.logInfo("The connection status has changed to '" + status + "' with '" + seconds
                      + "' seconds before reconnecting");
        if (applyAnimation && currentState === "connected") {
            if (rootWindow.isBroadcasting && status !== "connected" && status !== "failed") {
                currentState = "waiting";
                reset();
                bar.visible = true;
                slideIn.start();
            }
        } else if (applyAnimation && status === "connected") {
            countdownTimer.stop();
            currentState = "connected";
            slideIn.stop();
            slideOut.start();
            applyAnimation = false;
            animationBlock.restart();
        } else if (status === "waiting") {
            countdown = seconds;
            countdownTimer.restart();
        } else if (status === "reconnecting") {
            countdownTimer.stop();
        }
    }

    function tick() {
        if (countdown >= 0) {
            message = "You lost your internet connection. Reconnecting in " + countdown + " seconds";
            countdown -= 1;
        } else {
            countdownTimer.stop();
        }
    }

    Connections {
        target: WindowQML
        function onConnectionStatusChanged(status, secondsTilReconnect) {
            reconnecting.handleStatus(status, secondsTilReconnect);
        }
    }

    Connections {
        target: rootWindow
        function onIsBroadcastingChanged() {
            if (!rootWindow.isBroadcasting) {
                reconnecting.reset();
                reconnecting.currentState = "connected";
            }
        }
    }

    Timer {
        id: countdownTimer
        interval: 1000
        repeat: true
        triggeredOnStart: true
        onTriggered: reconnecting.tick()
    }

    // Right after a reconnection a new loss does not animate the bar.
    Timer {
        id: animationBlock
        interval: 2000
        onTriggered: reconnecting.applyAnimation = true
    }

    Rectangle {
        id: bar
        objectName: "statusReconnectingPanel"
        width: parent.width
        height: parent.height
        y: -height
        visible: false
        color: "#f2555b"

        TextStyledAvenirHeavy {
            objectName: "statusReconnectingText"
            text: reconnecting.message
            font.capitalization: Font.AllUppercase
            color: "#ffffff"
            font.pixelSize: 9 * reconnecting.units
            font.letterSpacing: 0.5
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            lineHeight: 1.1
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 8 * reconnecting.units
            horizontalAlignment: Text.AlignHCenter
        }
    }

    NumberAnimation { id: slideIn; target: bar; property: "y"; to: 0; duration: 1000; easing.type: Easing.OutCubic }
    SequentialAnimation {
        id: slideOut
        NumberAnimation { target: bar; property: "y"; to: -bar.height; duration: 1000; easing.type: Easing.InCubic }
        ScriptAction { script: bar.visible = false }
    }
}
