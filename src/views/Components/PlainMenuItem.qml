import QtQuick 2.12
import QtQuick.Controls 2.12

// A menu entry whose text is shown as it stands. The style's own entry takes
// text that looks like markup for markup (a listener's or a device's name, a
// help entry of the service's), which can fetch pictures and reshape the
// menu; this one draws the same label laid out the same way, as plain text.
MenuItem {
    id: entry
    contentItem: Text {
        readonly property real arrowPadding: entry.subMenu && entry.arrow ? entry.arrow.width + entry.spacing : 0
        readonly property real indicatorPadding: entry.checkable && entry.indicator ? entry.indicator.width + entry.spacing : 0
        leftPadding: !entry.mirrored ? indicatorPadding : arrowPadding
        rightPadding: entry.mirrored ? indicatorPadding : arrowPadding
        text: entry.text
        textFormat: Text.PlainText
        font: entry.font
        color: entry.palette.windowText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
