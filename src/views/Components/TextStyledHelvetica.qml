import QtQuick 2.12

TextBase {
    id: label
    state: 'roman'
    font.letterSpacing: 0.1
    font.pointSize: (isMac ? 10 : 14) * units
    renderType: isMac ? Text.NativeRendering : Text.QtRendering
    states: [
        State { name: 'roman'; PropertyChanges { target: label; font.family: helvetica.name } },
        State { name: 'bold'; PropertyChanges { target: label; font.family: helveticaBold.name } },
        State { name: 'medium'; PropertyChanges { target: label; font.family: helveticaMed.name } }
    ]
}
