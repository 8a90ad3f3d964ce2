TextBase {
    property bool bold: false
    font.family: bold ? dinProBold.name : dinPro.name
    font.pointSize: (isMac ? 12 : 9) * units
}
