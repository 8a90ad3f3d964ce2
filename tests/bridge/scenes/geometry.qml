import QtQuick 2.15

// geometry.qml STEP...   (STEP: "WIDTHxHEIGHT" for updateSizes, "move:X,Y")
// The first size is applied in the completion handler, as the main window
// does, and the window is then shown; each further step waits until the
// previous one has taken effect. Reports "done" and stays up.
Item {
    property var steps: Qt.application.arguments.slice(2)
    property int next: 0
    property var expected: null
    property int settled: 0

    function report(event, fields) {
        fields.event = event
        console.log("OD-TEST " + JSON.stringify(fields))
    }

    function apply(step) {
        var move = /^move:(-?\d+),(-?\d+)$/.exec(step)
        if (move) {
            WindowQML.x = parseInt(move[1])
            WindowQML.y = parseInt(move[2])
            expected = { x: parseInt(move[1]), y: parseInt(move[2]) }
        } else {
            var size = /^(\d+)x(\d+)$/.exec(step)
            WindowQML.updateSizes(parseInt(size[1]), parseInt(size[2]))
            expected = { width: parseInt(size[1]), height: parseInt(size[2]) }
        }
        report("step", { step: step, x: WindowQML.x, y: WindowQML.y, width: WindowQML.width, height: WindowQML.height })
    }

    function inEffect() {
        if (!WindowQML.visible || expected === null)
            return false
        for (var key in expected) {
            if (WindowQML[key] !== expected[key])
                return false
        }
        return true
    }

    Timer {
        interval: 100
        repeat: true
        running: true
        onTriggered: {
            // A few quiet ticks after the change, so the X server has it too.
            settled = inEffect() ? settled + 1 : 0
            if (settled < 3)
                return
            settled = 0
            if (next < steps.length) {
                apply(steps[next++])
            } else {
                running = false
                report("done", { x: WindowQML.x, y: WindowQML.y, width: WindowQML.width, height: WindowQML.height })
            }
        }
    }

    Component.onCompleted: {
        apply(steps[next++])
        WindowQML.showMainWindow()
    }
}
