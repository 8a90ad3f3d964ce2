import QtQuick 2.12

// A scroll bar for a list: shown only when the content is taller than the
// view (with staticInvisible, only while the list moves).
Item {
    id: bar
    property Flickable flickable: null
    property bool staticInvisible: false
    property color grooveColor: "#000000"
    property real grooveOpacity: 0.1
    property color handleColor: "#000000"
    property real handleOpacity: 0.4
    readonly property real units: settings.sizeScaling
    readonly property bool scrollable: flickable !== null && flickable.contentHeight > flickable.height
    readonly property real visibleFraction: scrollable ? flickable.height / flickable.contentHeight : 1

    width: 8 * units
    visible: scrollable && (!staticInvisible || flickable.moving || handleMouse.pressed)

    function scrollTo(handleY) {
        var range = bar.height - handle.height;
        var fraction = range > 0 ? Math.max(0, Math.min(1, handleY / range)) : 0;
        flickable.contentY = flickable.originY + fraction * (flickable.contentHeight - flickable.height);
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: bar.grooveColor
        opacity: bar.grooveOpacity
    }
    MouseArea {
        anchors.fill: parent
        onClicked: bar.scrollTo(mouse.y - handle.height / 2)
    }
    Rectangle {
        id: handle
        width: parent.width
        radius: width / 2
        color: bar.handleColor
        opacity: bar.handleOpacity
        height: Math.max(20, bar.height * bar.visibleFraction)
        y: {
            if (!bar.scrollable)
                return 0;
            var fraction = (flickable.contentY - flickable.originY) / (flickable.contentHeight - flickable.height);
            return Math.max(0, Math.min(1, fraction)) * (bar.height - height);
        }
        MouseArea {
            id: handleMouse
            anchors.fill: parent
            property real grabY: 0
            // Inside the list, the list would take the drag for a flick.
            preventStealing: true
            onPressed: grabY = mouse.y
            onPositionChanged: bar.scrollTo(handle.y + mouse.y - grabY)
        }
    }
}
