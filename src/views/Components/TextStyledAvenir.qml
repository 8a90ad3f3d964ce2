TextBase {
    font.family: avenir.name
    font.pointSize: (isMac ? 14 : 11) * units
}
