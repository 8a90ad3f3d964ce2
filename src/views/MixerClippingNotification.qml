import QtQuick 2.12
import "Components"

// Covers a strip's header while its meter clips, and for 1000 ms after.
Rectangle {
    id: band
    property bool isClipping: false
    readonly property bool shown: isClipping || holdTimer.running

    color: "#f03e45"
    visible: shown

    onIsClippingChanged: {
        if (!isClipping)
            holdTimer.restart();
        else
            holdTimer.stop();
    }
    Timer { id: holdTimer; interval: 1000 }
    TextStyled {
        anchors.centerIn: parent
        text: 'CLIP'
        color: "#fac6c8"
        bold: true
    }
}
