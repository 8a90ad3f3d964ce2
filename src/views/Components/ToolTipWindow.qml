import QtQuick 2.12
import QtQuick.Window 2.12

// The one tool-tip window of the application. Areas ask for their text
// (requestShow) and give it up (requestHide); the delays live here so that
// moving from one area to the next cancels the pending hide.
Window {
    id: tip
    property string text: ""
    property var owner: null
    property color backgroundColor: "#fffecc"
    property color textColor: "#1a1a1a"
    property real tipOpacity: 1.0
    readonly property real units: settings.sizeScaling

    property var pending: null

    flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
    width: label.implicitWidth + 10 * units
    height: 20 * units
    color: backgroundColor
    opacity: tipOpacity

    function requestShow(area, text, delay, background, foreground, tipOpacity) {
        hideTimer.stop();
        if (!text)
            return;
        if (tip.visible && text === tip.text) {
            tip.owner = area;
            return;
        }
        tip.pending = {area: area, text: text, background: background, foreground: foreground, tipOpacity: tipOpacity};
        showTimer.interval = delay;
        showTimer.restart();
    }

    function requestHide(area) {
        if (tip.pending && tip.pending.area === area) {
            showTimer.stop();
            tip.pending = null;
        }
        if (tip.visible && tip.owner === area)
            hideTimer.restart();
    }

    // Hides at once what `area` shows or is about to show (pressed, disabled, hidden).
    function dismiss(area) {
        if (tip.pending && tip.pending.area === area) {
            showTimer.stop();
            tip.pending = null;
        }
        if (tip.owner === area)
            hideNow();
    }

    function hideNow() {
        hideTimer.stop();
        tip.visible = false;
        tip.text = "";
        tip.owner = null;
    }

    Timer {
        id: showTimer
        onTriggered: {
            var request = tip.pending;
            tip.pending = null;
            if (!request)
                return;
            var pointer = WindowQML.mousePosition();
            tip.text = request.text;
            tip.owner = request.area;
            tip.backgroundColor = request.background;
            tip.textColor = request.foreground;
            tip.tipOpacity = request.tipOpacity;
            tip.x = pointer.x;
            tip.y = pointer.y + 25 * tip.units;
            tip.visible = true;
            rootWindow.sendAnalytics("tooltip", "show", request.text);
        }
    }
    Timer {
        id: hideTimer
        interval: 200
        onTriggered: tip.hideNow()
    }
    // An area hidden or disabled through one of its parents hears nothing of
    // it, so the area the tip belongs to is looked at while it shows.
    Timer {
        interval: 100
        repeat: true
        running: tip.visible || showTimer.running
        onTriggered: {
            if (tip.pending && !(tip.pending.area.visible && tip.pending.area.enabled))
                tip.dismiss(tip.pending.area);
            if (tip.owner && !(tip.owner.visible && tip.owner.enabled))
                tip.dismiss(tip.owner);
        }
    }
    // The main window losing focus takes the tool tip with it.
    Connections {
        target: WindowQML
        ignoreUnknownSignals: true
        function onActiveChanged() {
            if (!WindowQML.active) {
                showTimer.stop();
                tip.pending = null;
                tip.hideNow();
            }
        }
    }

    TextStyledLucida {
        id: label
        anchors.centerIn: parent
        text: tip.text
        color: tip.textColor
    }
}
