import QtQuick 2.12
import "../js/tools.js" as Tools

// The resolution-matched picture at its file's pixel size, for callers that size it themselves.
Image {
    property string filename: ""
    source: filename ? Tools.convertImagePath(Tools.resourceUrl(filename), settings.imgScaling) : ""
}
