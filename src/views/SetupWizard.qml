import QtQuick 2.12
import "Components"
import "js/tools.js" as Tools

// The sound check after the introduction: choose the monitoring output and
// hear a test sound through the playlist, then choose the microphone of the
// 'Mic' strip, record a few seconds into the engine's memory recorder and
// hear them back. It works on the main view's live mixer (hidden meanwhile).
//
// Each slide has its own state 0 to 3, driven by its buttons and their
// progress bars. Leaving a slide (or the wizard, by any way) runs that
// slide's exit steps, so that nothing of the check stays behind in the
// user's playlist or in the mix.
Item {
    id: wizard
    objectName: "setupWizard"
    readonly property real units: settings.sizeScaling

    // The main view's mixer; null while there is none (the test still plays).
    property var mixer: null

    property int slideNum: 1
    property int slideState: 0
    // The test sound is in the playlist at row 0, added by this wizard.
    property bool soundAdded: false
    // A click of the output test that found no sound to play.
    property bool outputTestRefused: false
    // True while exit steps stop the bars: a bar's end must then not move a
    // slide that is being left (or a wizard that is closing) to its next state.
    property bool leaving: false
    property bool finished: false

    readonly property string kListening: "Listen for sound from your\nchosen output"

    signal close()

    function mixerStrips() {
        return mixer && mixer.channels ? mixer.channels : [];
    }

    // ---- Slide changes ----

    function next() {
        if (finished)
            return;
        exitSlide(slideNum);
        if (slideNum === 4) {
            finish();
            return;
        }
        slideNum += 1;
        slideState = 0;
        enterSlide(slideNum);
    }

    function skip() {
        if (finished)
            return;
        rootWindow.sendAnalytics("onboarding", "sound_check", "skip");
        cleanUp();
        finish();
    }

    function finish() {
        finished = true;
        wizard.close();
    }

    // Every slide's exit steps: the same whatever ends the wizard.
    function cleanUp() {
        exitSlide(2);
        exitSlide(3);
    }

    function enterSlide(number) {
        if (number === 2) {
            rootWindow.sendAnalytics("onboarding", "sound_check", "start");
            if (mixer && mixer.outputDevices && mixer.outputDevices.hasDefaultDevice)
                chooseOutput(mixer.outputDevices.defaultDevice, 0, 1);
        } else if (number === 3) {
            playbackButton.visible = false;
            recordButton.visible = true;
            chooseDefaultMicrophone();
        }
    }

    function exitSlide(number) {
        leaving = true;
        if (number === 2) {
            outputTestButton.stop();
            if (soundAdded) {
                soundAdded = false;
                Playlist.deleteItem(0);
            }
            rootWindow.setSingleTrackMode(false);
        } else if (number === 3) {
            recordButton.stop();
            playbackButton.stop();
            recordButton.visible = false;
            playbackButton.visible = false;
            WindowQML.setUseMemoryRecorder(false);
        }
        leaving = false;
    }

    // ---- Devices ----

    // Only the test's own sound is to be heard: the playlist strip alone.
    function monitorPlaylistOnly() {
        var strips = mixerStrips();
        for (var i = 0; i < strips.length; ++i)
            strips[i].monitoringEnabled = strips[i].type === 'PLAYLIST';
        if (mixer)
            mixer.updateMonitoring();
    }

    function chooseOutput(device, left, right) {
        if (!mixer || !device)
            return;
        mixer.handleOutputDeviceSelected(device, left, right);
        monitorPlaylistOnly();
    }

    function chooseMicrophone(device, left, right) {
        var strips = mixerStrips();
        if (!device || strips.length === 0)
            return;
        // As the strip's own menu does: connect, then reopen the inputs.
        strips[0].connectTo(device, left, right);
        strips[0].deviceChosen();
        monitorPlaylistOnly();
    }

    function chooseDefaultMicrophone() {
        if (!mixer || !mixer.inputDevices || !mixer.inputDevices.hasDefaultDevice)
            return;
        var device = mixer.inputDevices.defaultDevice;
        chooseMicrophone(device, 0, device.numberOfChannels === 1 ? 0 : 1);
    }

    // 'Reload devices' in the microphone menu: once the new lists are in the
    // mixer, the default device is chosen again.
    property bool chooseMicrophoneAfterReload: false
    Connections {
        target: WindowQML
        ignoreUnknownSignals: true
        function onAudioDevicesAvailable() {
            if (!wizard.chooseMicrophoneAfterReload)
                return;
            wizard.chooseMicrophoneAfterReload = false;
            // After the mixer's own handler has refilled its collections.
            Qt.callLater(function () {
                if (wizard.slideNum === 3 && !wizard.finished)
                    wizard.chooseDefaultMicrophone();
            });
        }
        function onSendPeaks(inputPeaksList, outputPeakLeft, outputPeakRight) {
            outputMeter.amplitudeLeft = outputPeakLeft;
            outputMeter.amplitudeRight = outputPeakRight;
        }
    }

    // ---- Tests ----

    function testOutput() {
        if (!soundAdded) {
            // Only the copy that was written: a name that could not be had
            // may hold what someone else put there.
            var path = WindowQML.copyAudioResourceToTemp();
            if (!path) {
                Tools.logWarn("[SetupWizard] no sound-check file was written; the output test does not play");
                // The bar starts right after this click: stopped again at
                // once, with the slide left as it was.
                outputTestRefused = true;
                Qt.callLater(function () { outputTestButton.stop(); });
                return;
            }
            soundAdded = Playlist.addItem(path, 0);
        }
        rootWindow.setSingleTrackMode(true);
        followTestSoundLength();
        Playlist.playIndex(0);
        slideState = 1;
    }

    // The bar lasts as long as the test sound, whose length is read once it
    // is added, off the window's thread: until then the bar keeps its own.
    function followTestSoundLength() {
        var info = Playlist.getItemInfo(0);
        if (info && info.duration)
            outputTestButton.animStartDuration = Math.round(Number(info.duration) * 1000);
    }
    Connections {
        target: Playlist
        function onDataChanged(topLeft) {
            if (wizard.soundAdded && wizard.slideState === 1 && topLeft.row === 0)
                wizard.followTestSoundLength();
        }
    }

    function outputTestDone() {
        if (outputTestRefused) {
            outputTestRefused = false;
            return;
        }
        if (leaving || finished || slideNum !== 2)
            return;
        slideState = 2;
    }

    function testMicrophone() {
        WindowQML.setUseMemoryRecorder(true);
        slideState = 1;
    }

    function recordingDone() {
        if (leaving || finished || slideNum !== 3)
            return;
        slideState = 2;
        recordButton.visible = false;
        playbackButton.visible = true;
        playbackButton.start();
        WindowQML.setPlaybackMemoryRecorder();
    }

    function playbackDone() {
        if (leaving || finished || slideNum !== 3)
            return;
        slideState = 3;
        playbackButton.visible = false;
        recordButton.visible = true;
    }

    // On creation nothing of an earlier check may be left in the mix.
    Component.onCompleted: {
        cleanUp();
        slideNum = 1;
        slideState = 0;
    }

    // ---- Slides ----

    readonly property var titles: ["Let's do a sound check", "Check your sound output", "Check your microphone",
                                   "Sound check complete!"]

    readonly property string slideText: {
        if (slideNum === 1)
            return "First things first, let’s start by testing your sound";
        if (slideNum === 2) {
            if (slideState === 1)
                return kListening;
            if (slideState === 2)
                return "Did you hear sound? If not, try changing the volume of your output device or select a different device below";
            return "Choose how you would like to hear sound during your broadcast";
        }
        if (slideNum === 3) {
            if (slideState === 1)
                return "Speak into the mic whilst we\nrecord a sample";
            if (slideState === 2)
                return kListening;
            if (slideState === 3)
                return "Did you hear sound? If not try speaking louder, check your microphone is on, or select a different device";
            return "Select the microphone that you want to use, then let's test it works";
        }
        return "Now you’ve tested your output and microphone are working, let’s try broadcasting";
    }

    readonly property bool rightButtonShown: slideNum === 1 || slideNum === 4
                                             || (slideNum === 2 && slideState === 2)
                                             || (slideNum === 3 && slideState === 3)

    Column {
        id: content
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 40 * units
        width: parent.width - 80 * units
        spacing: 18 * units

        TextStyledAvenirHeavy {
            objectName: "wizardTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: wizard.titles[wizard.slideNum - 1]
            font.pointSize: 18 * units
        }

        ScaledImage {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: wizard.slideNum === 1 || wizard.slideNum === 4
            filename: wizard.slideNum === 4 ? "images/setup_splash_end.png" : "images/setup_splash_start.png"
        }

        // The listening or speaking sign of a running test.
        ScaledImage {
            objectName: "wizardIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            readonly property bool listening: (wizard.slideNum === 2 && wizard.slideState === 1)
                                              || (wizard.slideNum === 3 && wizard.slideState === 2)
            readonly property bool speaking: wizard.slideNum === 3 && wizard.slideState === 1
            visible: listening || speaking
            filename: speaking ? "images/setup_speaking.png" : "images/setup_listening.png"
        }

        TextStyledAvenir {
            objectName: "wizardText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#4d4d4d"
            text: wizard.slideText
        }

        TextStyledAvenir {
            width: parent.width
            visible: wizard.slideNum === 2
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#999999"
            font.pointSize: (isMac ? 12 : 9) * units
            text: "We always recommend you use headphones to avoid any unwanted feedback noise"
        }

        // Device field, test button and output meter of slides 2 and 3.
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: wizard.slideNum === 2 || wizard.slideNum === 3
            spacing: 16 * units

            Rectangle {
                id: deviceField
                objectName: "wizardDeviceField"
                width: 220 * units
                height: 40 * units
                radius: 4 * units
                color: "#ffffff"
                border.color: "#cccccc"
                readonly property bool outputSlide: wizard.slideNum === 2
                enabled: outputSlide ? outputTestButton.enabled
                                     : !recordButton.running && !playbackButton.running
                opacity: enabled ? 1.0 : 0.5

                TextStyledAvenir {
                    objectName: "wizardDeviceName"
                    anchors.left: parent.left
                    anchors.right: arrow.left
                    anchors.leftMargin: 10 * units
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    color: "#1a1a1a"
                    text: deviceField.outputSlide ? wizard.outputDisplayName() : wizard.microphoneDisplayName()
                }
                TextStyledAvenir {
                    id: arrow
                    anchors.right: parent.right
                    anchors.rightMargin: 10 * units
                    anchors.verticalCenter: parent.verticalCenter
                    color: "#808080"
                    text: "▾"
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        var menu = deviceField.outputSlide ? outputMenu : inputMenu;
                        menu.y = deviceField.height;
                        menu.open();
                    }
                }
                ToolTipArea {
                    text: deviceField.outputSlide ? "Select an output device" : "Select an input source"
                }
                MixerMenu {
                    id: outputMenu
                    state: "OUTPUTDEVICES"
                    devices: wizard.mixer ? wizard.mixer.outputDevices : null
                    outputConnection: wizard.mixer ? wizard.mixer.outputConnection : null
                    onDeviceSelected: wizard.chooseOutput(device, leftChannel, rightChannel)
                    onReloadDevicesSelected: {
                        if (wizard.mixer)
                            wizard.mixer.reloadDevices();
                    }
                }
                MixerMenu {
                    id: inputMenu
                    state: "INPUTDEVICES_COMPACT"
                    devices: wizard.mixer ? wizard.mixer.inputDevices : null
                    channel: wizard.mixerStrips().length > 0 ? wizard.mixerStrips()[0] : null
                    onDeviceSelected: wizard.chooseMicrophone(device, leftChannel, rightChannel)
                    onReloadDevicesSelected: {
                        if (!wizard.mixer)
                            return;
                        wizard.chooseMicrophoneAfterReload = true;
                        wizard.mixer.reloadDevices();
                    }
                }
            }

            Item {
                width: Math.max(outputTestButton.width, recordButton.width, playbackButton.width)
                height: 40 * units

                ProgressButton {
                    id: outputTestButton
                    objectName: "outputTestButton"
                    visible: wizard.slideNum === 2
                    enabled: wizard.slideState !== 1
                    text: wizard.slideState === 1 ? "Playing test sound"
                                                  : (wizard.slideState === 2 ? "Test sound output again" : "Test sound output")
                    onClicked: wizard.testOutput()
                    onDone: wizard.outputTestDone()
                }
                ProgressButton {
                    id: recordButton
                    objectName: "recordButton"
                    enabled: !running && !playbackButton.running
                    text: wizard.slideState === 1 ? "Recording"
                                                  : (wizard.slideState === 3 ? "Test your microphone again" : "Test your microphone")
                    animStartDuration: 5000
                    onClicked: wizard.testMicrophone()
                    onDone: wizard.recordingDone()
                }
                ProgressButton {
                    id: playbackButton
                    objectName: "playbackButton"
                    visible: false
                    enabled: false
                    text: "Playing test sound"
                    animStartDuration: 5000
                    onDone: wizard.playbackDone()
                }
            }

            // The mixed output, in grey: here it only tells that sound arrives.
            LevelMeter {
                id: outputMeter
                objectName: "wizardOutputMeter"
                width: 20 * units
                height: 40 * units
                rowSpacing: 5 * units
                function ledColor(index, lit) {
                    return lit ? "#808080" : "#cccccc";
                }
            }
        }
    }

    function outputDisplayName() {
        if (mixer && mixer.outputConnection && mixer.outputConnection.device)
            return mixer.outputConnection.device.nameList;
        return "";
    }

    function microphoneDisplayName() {
        var strips = mixerStrips();
        if (strips.length > 0 && strips[0].connection && strips[0].connection.device)
            return strips[0].connection.device.nameList;
        return "";
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30 * units
        spacing: 20 * units
        SetupButton {
            objectName: "wizardSkipButton"
            text: "Skip"
            invertButton: true
            visible: wizard.slideNum === 1
            onClicked: wizard.skip()
        }
        SetupButton {
            objectName: "wizardRightButton"
            visible: wizard.rightButtonShown
            text: wizard.slideNum === 1 ? "Start" : (wizard.slideNum === 4 ? "Done" : "Save")
            onClicked: wizard.next()
        }
    }
}
