TextBase {
    font.family: lucida.name
    font.pointSize: (isMac ? 11 : 8) * units
}
