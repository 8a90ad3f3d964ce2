import QtQuick 2.12
import "js/tools.js" as Tools

// The time on air. Read from the wall clock on every tick, so a slow or
// skipped tick never makes it drift.
Item {
    id: clock

    property bool running: rootWindow.isBroadcasting
    property string timeElapsedText: Tools.displayDuration(0, true)
    property int secondsElapsed: 0
    property real startTime: 0

    signal started()
    signal stopped()

    visible: false
    width: 0
    height: 0

    function tick() {
        secondsElapsed = Math.max(0, Math.floor(Date.now() / 1000 - startTime));
        timeElapsedText = Tools.displayDuration(secondsElapsed, true);
    }

    onRunningChanged: {
        if (running) {
            startTime = Math.floor(Date.now() / 1000);
            secondsElapsed = 0;
            timeElapsedText = Tools.displayDuration(0, true);
            started();
            timer.restart();
        } else {
            timer.stop();
            stopped();
        }
    }

    Timer {
        id: timer
        interval: 1000
        repeat: true
        triggeredOnStart: true
        onTriggered: clock.tick()
    }
}
