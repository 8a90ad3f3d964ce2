import QtQuick 2.12

Column {
    readonly property real units: settings.sizeScaling
    Rectangle { width: parent.width; height: 1 * units; color: "#dfdfdf" }
    Rectangle { width: parent.width; height: 1 * units; color: "#d3d3d3" }
}
