import QtQuick 2.15

// Reports the screen facts the window object gives the scene, then quits.
Item {
    Component.onCompleted: {
        var mouse = WindowQML.mousePosition()
        console.log("OD-TEST " + JSON.stringify({
            event: "facts",
            screens: WindowQML.getNumberOfScreens(),
            logicalDpi: WindowQML.getLogicalDPI(),
            imageScalingFactor: WindowQML.getImageScalingFactor(),
            scalingFactor: WindowQML.getScalingFactor(),
            mouseX: mouse.x,
            mouseY: mouse.y
        }))
        Qt.callLater(function() { WindowQML.quitSignalConfirmed() })
    }
}
