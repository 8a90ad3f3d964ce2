import QtQuick 2.12
import "js/tools.js" as Tools

// Ten LEDs per side lit from raw 16-bit peaks (full scale 32767): the top
// one red, the one below it orange, the others white; unlit ones faint.
Item {
    id: meter
    readonly property real units: settings.sizeScaling
    property int amplitudeLeft: 0
    property int amplitudeRight: 0
    readonly property int count: 10
    readonly property int ledCountLeft: Tools.getLedCountFromPeak(amplitudeLeft)
    readonly property int ledCountRight: Tools.getLedCountFromPeak(amplitudeRight)
    readonly property bool isClipping: amplitudeLeft >= 32767 || amplitudeRight >= 32767
    readonly property real dotWidth: 4 * units
    readonly property real gap: Math.ceil((height - count * dotWidth) / (count - 1))
    property real rowSpacing: 14 * units

    function reset() {
        amplitudeLeft = 0;
        amplitudeRight = 0;
    }

    function ledColor(index, lit) {
        if (!lit)
            return "#ffffff";
        if (index === 9)
            return "#f02828";
        if (index === 8)
            return "#f7931e";
        return "#ffffff";
    }

    Repeater {
        model: 2
        delegate: Column {
            readonly property int lit: index === 0 ? meter.ledCountLeft : meter.ledCountRight
            objectName: index === 0 ? "ledsLeft" : "ledsRight"
            x: meter.width / 2 + (index === 0 ? -meter.rowSpacing - meter.dotWidth / 2 : meter.rowSpacing - meter.dotWidth / 2)
            spacing: meter.gap
            Repeater {
                model: meter.count
                delegate: Rectangle {
                    // From the bottom up.
                    readonly property int led: meter.count - 1 - index
                    readonly property bool on: led < parent.lit
                    objectName: on ? "ledOn" : "ledOff"
                    width: meter.dotWidth
                    height: meter.dotWidth
                    radius: width / 2
                    color: meter.ledColor(led, on)
                    opacity: on ? 1.0 : 0.25
                }
            }
        }
    }
}
