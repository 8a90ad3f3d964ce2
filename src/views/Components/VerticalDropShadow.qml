import QtQuick 2.12
import "../js/tools.js" as Tools

// A shadow cast sideways down its height, drawn above its parent's other children.
Image {
    z: 1000
    width: sourceSize.width / settings.imgScaling
    fillMode: Image.TileVertically
    source: Tools.convertImagePath(Tools.resourceUrl("images/shadowSide.png"), settings.imgScaling)
}
