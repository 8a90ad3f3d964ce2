import QtQuick 2.12

Column {
    readonly property real units: settings.sizeScaling
    Rectangle { width: parent.width; height: 1 * units; color: "#000000"; opacity: 0.25 }
    Rectangle { width: parent.width; height: 1 * units; color: "#ffffff"; opacity: 0.25 }
}
