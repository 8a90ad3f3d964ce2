import QtQuick 2.12
import "qrc:/Components"

// A page of kit items for the screenshots; not a test file of its own.
Rectangle {
    width: 700
    height: 420
    color: "#ffffff"

    Column {
        x: 20; y: 20
        spacing: 10
        Row {
            spacing: 20
            ScaledImage { objectName: "icon"; filename: "images/hotspotIcon.png" }
            ScaledAnimatedImage { filename: "images/spinner.gif" }
            CircularImage { source: "qrc:/images/hotspotIcon_x2.png"; width: 24; height: 24 }
        }
        TextStyled { objectName: "regular"; text: "Broadcast settings 0123" }
        TextStyled { objectName: "bold"; text: "Broadcast settings 0123"; bold: true }
        TextStyledAvenir { objectName: "avenir"; text: "Broadcast settings 0123" }
        TextStyledAvenirHeavy { objectName: "heavy"; text: "Broadcast settings 0123" }
        TextStyledHelvetica { text: "Helvetica roles"; state: 'bold' }
        TextStyledLucida { text: "Lucida role" }
        Row {
            spacing: 10
            Button { text: "Button" }
            SetupButton { text: "Next" }
            SetupButton { text: "Skip"; invertButton: true }
        }
        DualColouredLine { width: 300 }
        Rectangle {
            objectName: "tipArea"
            width: 200; height: 30
            color: "#eeeeee"
            TextStyled { anchors.centerIn: parent; text: "Point here" }
            ToolTipArea { text: "Start your broadcast" }
        }
    }
    Hotspot {
        objectName: "hotspot"
        x: 360; y: 40
        title: "Your mixer"
        body: "Connect a microphone and raise its slider to go live with your voice."
    }
}
