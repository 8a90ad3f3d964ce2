import QtQuick 2.12

// A rounded button that shows a task's progress: a click (or start()) grows a
// bar from 10 units to the full width over animStartDuration, then fades it
// into the button colour over animEndDuration. `done` follows every end of
// the animation, a finished one as much as one cut short by stop(), so that a
// caller always learns that the bar is gone.
Rectangle {
    id: button
    property alias text: label.text
    property int animStartDuration: 5000
    property int animEndDuration: 500
    property color buttonColor: "#f03e45"
    property color barColor: "#b5161d"
    readonly property bool running: animation.running
    readonly property real units: settings.sizeScaling
    signal clicked()
    signal done()

    // What a click does; also for a caller that clicks on the user's behalf.
    function click() {
        clicked();
        start();
    }
    function start() {
        animation.restart();
    }
    function stop() {
        animation.stop();
    }

    height: 40 * units
    width: Math.max(label.implicitWidth + 40 * units, 100 * units)
    radius: 8 * units
    color: enabled && mouse.containsMouse ? "#ed1c24" : buttonColor
    opacity: enabled || running ? 1.0 : 0.6
    clip: true

    Rectangle {
        id: bar
        objectName: "progressBar"
        height: parent.height
        radius: button.radius
        width: 10 * button.units
        color: button.barColor
        visible: animation.running
    }

    SequentialAnimation {
        id: animation
        NumberAnimation {
            target: bar
            property: "width"
            from: 10 * button.units
            to: button.width
            duration: Math.max(0, button.animStartDuration)
        }
        ColorAnimation {
            target: bar
            property: "color"
            from: button.barColor
            to: button.buttonColor
            duration: Math.max(0, button.animEndDuration)
        }
        onRunningChanged: {
            if (running)
                return;
            bar.width = 10 * button.units;
            bar.color = button.barColor;
            button.done();
        }
    }

    TextStyledAvenirHeavy {
        id: label
        anchors.centerIn: parent
        color: "#ffffff"
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.click()
    }
}
