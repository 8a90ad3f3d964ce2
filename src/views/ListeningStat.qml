import QtQuick 2.12
import "Components"

// The count over the crowd list: visitors while off air, listeners while live
// (the larger of the service's listener count and the crowd present).
Rectangle {
    id: stat
    objectName: "listeningStat"
    readonly property real units: settings.sizeScaling
    property var crowd: null
    property int listenerCount: 0
    property bool isBroadcasting: false
    readonly property bool loaded: crowd !== null && crowd.isLoaded
    readonly property int crowdSize: crowd !== null ? crowd.count : 0
    readonly property int shownCount: isBroadcasting ? Math.max(listenerCount, crowdSize) : crowdSize
    readonly property string countText: {
        if (!loaded)
            return "Loading...";
        if (isBroadcasting)
            return shownCount === 1 ? "1 Listener" : shownCount + " Listeners";
        return shownCount === 1 ? "1 Visitor" : shownCount + " Visitors";
    }

    height: 35 * units
    color: "#ffffff"

    TextStyledAvenirHeavy {
        objectName: "listeningStatText"
        anchors { left: parent.left; leftMargin: 10 * units; verticalCenter: parent.verticalCenter }
        color: stat.loaded ? "#f2555b" : "#808080"
        text: stat.countText
    }
    Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: "#e6e6e6" }
}
