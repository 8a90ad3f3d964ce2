import QtQuick 2.12

// A hint bubble pointing at what it explains: a red arrow on its left (or on
// its top with `up`), a title over a red rule, a body and an icon.
Item {
    id: hotspot
    property string title: ""
    property string body: ""
    property bool up: false
    property bool shouldShow: false
    readonly property real units: settings.sizeScaling
    readonly property real fullWidth: 320 * units
    readonly property real fullHeight: panel.implicitHeight
    signal show()
    signal close()

    state: 'inactive'
    onShow: state = 'active'
    onClose: state = 'inactive'

    states: [
        State { name: 'inactive'; PropertyChanges { target: hotspot; opacity: 0; width: fullWidth / 2; height: fullHeight / 2 } },
        State { name: 'active'; PropertyChanges { target: hotspot; opacity: 1; width: fullWidth; height: fullHeight } }
    ]
    transitions: Transition {
        NumberAnimation { properties: "opacity,width,height"; duration: 250; easing.type: Easing.InOutQuad }
    }

    Rectangle {
        id: arrow
        width: 14 * units
        height: width
        rotation: 45
        color: "#f03e45"
        x: hotspot.up ? 30 * units : -width / 2
        y: hotspot.up ? -height / 2 : 24 * units
    }
    Rectangle {
        id: panel
        anchors.fill: parent
        color: "#f2f2f2"
        radius: 5
        clip: true
        implicitHeight: content.implicitHeight + 30 * units

        Column {
            id: content
            x: 15 * units
            y: 15 * units
            width: hotspot.fullWidth - 30 * units
            spacing: 8 * units

            Item {
                width: parent.width
                height: heading.implicitHeight
                TextStyledAvenirHeavy {
                    id: heading
                    width: parent.width - closeIcon.width - 8 * hotspot.units
                    text: hotspot.title
                    wrapMode: Text.WordWrap
                    font.pointSize: 18 * hotspot.units
                }
                ButtonImage {
                    id: closeIcon
                    objectName: "hotspotClose"
                    anchors.right: parent.right
                    filename: "images/close.png"
                    onClicked: hotspot.close()
                }
            }
            Rectangle { width: parent.width; height: 2 * hotspot.units; color: "#f03e45" }
            Row {
                width: parent.width
                spacing: 10 * hotspot.units
                ScaledImage { id: icon; filename: "images/hotspotIcon.png" }
                TextStyledAvenir {
                    width: parent.width - icon.width - parent.spacing
                    text: hotspot.body
                    wrapMode: Text.WordWrap
                    font.pointSize: 14 * hotspot.units
                    color: "#333333"
                }
            }
        }
    }
}
