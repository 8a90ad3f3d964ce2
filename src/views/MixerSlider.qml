import QtQuick 2.12
import QtQuick.Controls 2.12
import "js/mixer.js" as MixerRules

// The strip's volume slider, 0 to 100, unity at 80. With the user's
// snapping option the handle sticks at unity when dragged into the band
// just below it from beneath, or just above it from above.
Slider {
    id: slider
    readonly property real units: settings.sizeScaling
    property bool snapToGrid: settings.mixerSnapToGrid
    property var snapState: ({ direction: 'none', previousValue: -1 })
    readonly property string snappedDirection: snapState.direction
    signal released()

    orientation: Qt.Vertical
    from: 0
    to: 100
    stepSize: 1
    live: true
    value: 80
    padding: 6 * units

    function resetSnap() {
        snapState = { direction: 'none', previousValue: snapState.previousValue };
    }

    // Only the user's dragging snaps: a value set from the stored set-up
    // (70, say) stays what it was.
    onValueChanged: {
        if (!snapToGrid || !pressed)
            return;
        var state = { direction: snapState.direction, previousValue: snapState.previousValue };
        var snapped = MixerRules.snap(state, Math.round(value));
        snapState = state;
        if (snapped !== value)
            value = snapped;
    }
    onPressedChanged: {
        resetSnap();
        if (!pressed)
            slider.released();
    }

    background: Item {
        x: slider.leftPadding + slider.availableWidth / 2 - width / 2
        y: slider.topPadding
        width: 4 * units
        height: slider.availableHeight
        Rectangle { anchors.fill: parent; radius: width / 2; color: "#1a1a1a"; opacity: 0.6 }
        // Unity marks while held.
        Repeater {
            model: slider.pressed ? 2 : 0
            delegate: Rectangle {
                width: 6 * units
                height: 1 * units
                color: "#b3b3b3"
                x: index === 0 ? -width - 4 * units : parent.width + 4 * units
                y: (1 - 0.8) * parent.height
            }
        }
    }
    handle: Rectangle {
        x: slider.leftPadding + slider.availableWidth / 2 - width / 2
        y: slider.topPadding + slider.visualPosition * (slider.availableHeight - height)
        width: 22 * units
        height: 12 * units
        radius: 2 * units
        color: slider.pressed ? "#e6e6e6" : "#f2f2f2"
        border.color: "#808080"
    }
}
