import QtQuick 2.12
import "../js/tools.js" as Tools

// A shadow cast downwards across its width, drawn above its parent's other children.
Image {
    z: 1000
    height: sourceSize.height / settings.imgScaling
    fillMode: Image.TileHorizontally
    source: Tools.convertImagePath(Tools.resourceUrl("images/shadowBelow.png"), settings.imgScaling)
}
