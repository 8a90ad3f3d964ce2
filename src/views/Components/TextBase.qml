import QtQuick 2.12

// Base of every text style. Sizes are points times the size factor.
Text {
    readonly property bool isMac: Qt.platform.os === "osx"
    readonly property real units: settings.sizeScaling
    font.hintingPreference: Qt.platform.os === "windows" ? Font.PreferNoHinting : Font.PreferDefaultHinting
}
