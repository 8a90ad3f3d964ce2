import QtQuick 2.12
import "Components"

// Five slides: what the application does, ending on the user's live page.
Item {
    id: intro
    readonly property real units: settings.sizeScaling
    property int slide: 0
    property bool started: false
    readonly property var slides: [
        { title: "Welcome to Ondelo", text: "Broadcasting live audio made simple", picture: "images/intro_one.png" },
        { title: "Your voice", text: "Stream your event, interview or podcast live using your built-in microphone, or connect an external one", picture: "images/intro_two.png" },
        { title: "Your playlist", text: "Add sound effects to your radio show, broadcast your own music tracks, or pre-recorded content", picture: "images/intro_three.png" },
        { title: "Or any external sound", text: "If you want to get fancy connect your own dj equipment, a musical instrument, or any external audio device", picture: "images/intro_four.png" },
        { title: "To your livepage", text: "Your own page where people can listen to you broadcasting", picture: "images/intro_five.png" }
    ]
    readonly property string livePage: rootWindow.currentUser
                                       ? rootWindow.currentUser.profileUrl.replace(/^[a-zA-Z][a-zA-Z0-9+.\-]*:\/\//, "") : ""
    signal finished()

    function next() {
        if (!started) {
            started = true;
            rootWindow.sendAnalytics("onboarding", "intro", "start");
        }
        if (slide === slides.length - 1)
            finished();
        else
            slide += 1;
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 40 * units
        spacing: 20 * units
        width: parent.width - 80 * units

        TextStyledAvenirHeavy {
            anchors.horizontalCenter: parent.horizontalCenter
            text: intro.slides[intro.slide].title
            font.pointSize: 18 * units
        }
        ScaledImage {
            anchors.horizontalCenter: parent.horizontalCenter
            filename: intro.slides[intro.slide].picture
        }
        TextStyledAvenir {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: intro.slides[intro.slide].text
        }
        TextStyledAvenirHeavy {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: intro.slide === intro.slides.length - 1
            text: intro.livePage
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: buttons.top
        anchors.bottomMargin: 20 * units
        spacing: 10 * units
        Repeater {
            model: intro.slides.length
            Rectangle {
                objectName: "introDot" + index
                width: 10 * units
                height: width
                radius: width / 2
                color: index === intro.slide ? "#1a1a1a" : "#cccccc"
                MouseArea { anchors.fill: parent; onClicked: intro.slide = index }
            }
        }
    }

    Row {
        id: buttons
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30 * units
        spacing: 20 * units
        SetupButton {
            text: "Skip intro"
            visible: intro.slide === 0
            onClicked: {
                rootWindow.sendAnalytics("onboarding", "intro", "skip");
                intro.finished();
            }
        }
        SetupButton {
            text: intro.slide === intro.slides.length - 1 ? "Done" : "Next"
            onClicked: intro.next()
        }
    }
}
