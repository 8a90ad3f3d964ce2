import QtQuick 2.12
import "../js/tools.js" as Tools

// A picture of the bundle named without its resolution suffix. The file
// chosen holds imgScaling pixels per unit, so it is drawn scaled back down:
// sharp on dense screens, the same size everywhere.
Image {
    property string filename: ""
    source: filename ? Tools.convertImagePath(Tools.resourceUrl(filename), settings.imgScaling) : ""
    scale: 1 / settings.imgScaling - 0.01
}
