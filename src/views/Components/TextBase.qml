import QtQuick 2.12

// Base of every text style. Sizes are points times the size factor. Texts
// are plain: what a file, the service or a user wrote is shown as it
// stands, never taken for markup (which could fetch pictures from anywhere
// and reshape the screen); a text of the program's own markup says so.
Text {
    readonly property bool isMac: Qt.platform.os === "osx"
    readonly property real units: settings.sizeScaling
    textFormat: Text.PlainText
    font.hintingPreference: Qt.platform.os === "windows" ? Font.PreferNoHinting : Font.PreferDefaultHinting
}
