TextBase {
    font.family: avenirHeavy.name
    font.pointSize: (isMac ? 14 : 11) * units
}
