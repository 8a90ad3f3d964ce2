import QtQuick 2.12

// A rounded button that shows a task's progress: a click (or start()) grows a
// bar from 10 units to the full width over animStartDuration, then fades it
// into the button colour over animEndDuration. `done` follows every end of
// the bar, a finished one as much as one cut short by stop(), so that a
// caller always learns that the bar is gone.
//
// The bar keeps to the clock rather than to the scene's animation driver:
// where the display gives no vertical sync (a virtual X server) that driver
// runs animations fast, and callers time real work (a test sound, a
// recording) by the bar's end.
Rectangle {
    id: button
    property alias text: label.text
    property int animStartDuration: 5000
    property int animEndDuration: 500
    property color buttonColor: "#f03e45"
    property color barColor: "#b5161d"
    readonly property bool running: ticker.running
    readonly property real units: settings.sizeScaling
    property double startedAt: 0
    signal clicked()
    signal done()

    // What a click does; also for a caller that clicks on the user's behalf.
    function click() {
        clicked();
        start();
    }
    function start() {
        stop();
        startedAt = Date.now();
        advance();
        ticker.start();
    }
    function stop() {
        if (!ticker.running)
            return;
        ticker.stop();
        bar.width = 10 * units;
        bar.opacity = 1.0;
        done();
    }
    function advance() {
        var grow = Math.max(0, animStartDuration);
        var fade = Math.max(0, animEndDuration);
        // A clock set back restarts the count rather than stalling it.
        var elapsed = Date.now() - startedAt;
        if (elapsed < 0) {
            startedAt = Date.now();
            elapsed = 0;
        }
        var start = 10 * units;
        if (elapsed < grow) {
            bar.width = start + (width - start) * elapsed / grow;
            bar.opacity = 1.0;
        } else if (elapsed < grow + fade) {
            bar.width = width;
            bar.opacity = 1.0 - (elapsed - grow) / fade;
        } else {
            stop();
        }
    }

    height: 40 * units
    width: Math.max(label.implicitWidth + 40 * units, 100 * units)
    radius: 8 * units
    color: enabled && mouse.containsMouse ? "#ed1c24" : buttonColor
    opacity: enabled || running ? 1.0 : 0.6
    clip: true

    Timer {
        id: ticker
        interval: 16
        repeat: true
        onTriggered: button.advance()
    }

    Rectangle {
        id: bar
        objectName: "progressBar"
        height: parent.height
        radius: button.radius
        width: 10 * button.units
        color: button.barColor
        visible: ticker.running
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
