import QtQuick 2.12
import QtTest 1.2
import "qrc:/Components"
import "qrc:/js/tools.js" as Tools

Item {
    id: scene
    width: 400
    height: 300

    TestCase {
        name: "Tools"

        function test_displayDuration_data() {
            return [
                {tag: "0 s forced", seconds: 0, force: true, expected: "00:00:00"},
                {tag: "59 s", seconds: 59, force: false, expected: "00:59"},
                {tag: "75 s", seconds: 75, force: false, expected: "01:15"},
                {tag: "3600 s", seconds: 3600, force: false, expected: "1:00:00"},
                {tag: "3600 s forced", seconds: 3600, force: true, expected: "01:00:00"},
                {tag: "3725 s", seconds: 3725, force: false, expected: "1:02:05"},
                {tag: "3725 s forced", seconds: 3725, force: true, expected: "01:02:05"},
                {tag: "fractions cut", seconds: 59.9, force: false, expected: "00:59"},
                {tag: "36000 s", seconds: 36000, force: false, expected: "10:00:00"},
                {tag: "negative", seconds: -5, force: false, expected: "00:00"},
                {tag: "not a number", seconds: "x", force: false, expected: "00:00"}
            ];
        }
        function test_displayDuration(data) {
            compare(Tools.displayDuration(data.seconds, data.force), data.expected);
        }

        function test_convertImagePath_data() {
            return [
                {tag: "1", path: "images/a.png", scale: 1, expected: "images/a_x1.png"},
                {tag: "below 1", path: "images/a.png", scale: 0.5, expected: "images/a_x1.png"},
                {tag: "1.25", path: "images/a.png", scale: 1.25, expected: "images/a_x1.25.png"},
                {tag: "1.3", path: "images/a.png", scale: 1.3, expected: "images/a_x1.5.png"},
                {tag: "1.5", path: "images/a.png", scale: 1.5, expected: "images/a_x1.5.png"},
                {tag: "2", path: "images/a.png", scale: 2, expected: "images/a_x2.png"},
                {tag: "2.01", path: "images/a.png", scale: 2.01, expected: "images/a_x4.png"},
                {tag: "4", path: "images/a.png", scale: 4, expected: "images/a_x4.png"},
                {tag: "gif", path: "images/spinner.gif", scale: 1.25, expected: "images/spinner_x1.25.gif"},
                {tag: "jpg unchanged", path: "images/a.jpg", scale: 2, expected: "images/a.jpg"},
                {tag: "png inside the name", path: "images/a.png.bak", scale: 2, expected: "images/a.png.bak"},
                {tag: "dots in folders", path: "qrc:/my.images/a.b.png", scale: 2, expected: "qrc:/my.images/a.b_x2.png"},
                {tag: "no scale", path: "images/a.png", scale: undefined, expected: "images/a_x1.png"}
            ];
        }
        function test_convertImagePath(data) {
            compare(Tools.convertImagePath(data.path, data.scale), data.expected);
        }

        function test_displayUploadProgress_data() {
            return [
                {tag: "not uploading", uploading: false, percentage: 50, elapsed: 60, expected: ""},
                {tag: "queued", uploading: true, percentage: -1, elapsed: 60, expected: "Queued"},
                {tag: "just started", uploading: true, percentage: 0, elapsed: 60, expected: "0% uploaded"},
                {tag: "half way", uploading: true, percentage: 50, elapsed: 60, expected: "50% uploaded, 01:00 remaining"},
                {tag: "a quarter in an hour", uploading: true, percentage: 25, elapsed: 1200, expected: "25% uploaded, 1:00:00 remaining"},
                {tag: "done", uploading: true, percentage: 100, elapsed: 60, expected: "100% uploaded, 00:00 remaining"}
            ];
        }
        function test_displayUploadProgress(data) {
            // The estimate uses whole seconds; started a little more than `elapsed` ago.
            var startedAt = Date.now() - data.elapsed * 1000 - 100;
            compare(Tools.displayUploadProgress(data.uploading, data.percentage, startedAt), data.expected);
        }

        function test_shortened_data() {
            return [
                {tag: "shorter", text: "abc", limit: 5, expected: "abc"},
                {tag: "at the limit", text: "abcde", limit: 5, expected: "abcde"},
                {tag: "longer", text: "abcdef", limit: 5, expected: "abcde\u2026"},
                {tag: "empty", text: "", limit: 5, expected: ""},
                {tag: "not a text", text: 123456, limit: 3, expected: "123\u2026"},
                {tag: "a pair at the cut", text: "abcd\ud83c\udfb5z", limit: 5, expected: "abcd\u2026"},
                {tag: "a pair before the cut", text: "abc\ud83c\udfb5z", limit: 5, expected: "abc\ud83c\udfb5\u2026"}
            ];
        }
        function test_shortened(data) {
            compare(Tools.shortened(data.text, data.limit), data.expected);
        }

        function test_volumeLaw_data() {
            return [
                {tag: "0", slider: 0, gain: 0},
                {tag: "1", slider: 1, gain: 0.003, shown: -25},
                {tag: "20", slider: 20, gain: 0.013, shown: -19},
                {tag: "40", slider: 40, gain: 0.056, shown: -13},
                {tag: "60", slider: 60, gain: 0.237, shown: -6},
                {tag: "80", slider: 80, gain: 1, shown: 0},
                {tag: "95", slider: 95, gain: 1.15, shown: "+ 0.6"},
                {tag: "100", slider: 100, gain: 1.2, shown: "+ 0.8"}
            ];
        }
        function test_volumeLaw(data) {
            var gain = Tools.getVolumeFromSliderValue(data.slider);
            compare(gain, data.gain);
            if (data.shown !== undefined)
                compare(Tools.getDbFromVolume(gain), data.shown);
        }

        function test_roundNumber() {
            compare(Tools.roundNumber(1.005, 2), 1.01);
            compare(Tools.roundNumber(2.4449, 3), 2.445);
            compare(Tools.roundNumber(-1.5, 0), -1);
        }

        function test_dynamicSortMultiple() {
            var list = [{a: 2, b: "x"}, {a: 1, b: "z"}, {a: 2, b: "c"}, {a: 1, b: "a"}];
            list.sort(Tools.dynamicSortMultiple("a", "b"));
            compare(list.map(function (e) { return e.a + e.b; }).join(","), "1a,1z,2c,2x");
        }

        function raise(level) {
            if (level === "info")
                Tools.logInfo("hello", 42);
            else if (level === "warning")
                Tools.logWarn("hello", 42);
            else
                Tools.logError("hello", 42);
        }
        function test_logLevels_data() {
            return [{tag: "info", level: "info", type: "debug"},
                    {tag: "warning", level: "warning", type: "warning"},
                    {tag: "error", level: "error", type: "critical"}];
        }
        function test_logLevels(data) {
            var messages = host.capture(function () { raise(data.level); });
            compare(messages.length, 1);
            compare(messages[0][0], data.type);
            var text = messages[0][1];
            if (data.level === "info") {
                compare(text, "[QML] hello 42");
                return;
            }
            // The stack follows on the next line and begins at the caller: no frame of the library is left.
            verify(text.indexOf("[QML] hello 42 \n") === 0, text);
            verify(text.indexOf("tools.js") === -1, text);
            var frames = text.split("\n").slice(1);
            verify(/^raise@.*tst_kit\.qml:\d+$/.test(frames[0]), frames[0]);
        }

        function test_constants() {
            compare(Constants.defaultMixerSliderValue, 80);
            compare(Constants.defaultLatencyInMilliseconds, 50);
            compare(Constants.loopbackDeviceName, "Ondelo LoopbackDriver");
            compare(JSON.stringify(Constants.mixerTemplate),
                    JSON.stringify([{name: "Mic", type: "CHANNEL"}, {name: "Any Input", type: "CHANNEL"},
                                    {name: "Playlist", type: "PLAYLIST"}]));
        }
    }

    // What a file, the service or a user wrote is shown as it stands in every
    // text style and menu entry: markup in it is neither drawn nor followed.
    TestCase {
        name: "SuppliedText"
        when: windowShown

        readonly property string markup: '<b>Bold</b> &amp; <img src="http://127.0.0.1:9/x.png"> <i>tag</i>'

        TextMetrics { id: metrics }

        function widthOf(text, font) {
            metrics.font = font;
            metrics.text = text;
            return metrics.advanceWidth;
        }
        function make(qml) {
            var item = Qt.createQmlObject('import QtQuick 2.12; import QtQuick.Controls 2.12; import "qrc:/Components"; '
                                          + qml, scene);
            verify(item !== null, qml);
            return item;
        }

        function test_textStyles_data() {
            return ["TextBase", "TextStyled", "TextStyledAvenir", "TextStyledAvenirHeavy", "TextStyledHelvetica",
                    "TextStyledLucida"].map(function (type) { return { tag: type, type: type }; });
        }
        function test_textStyles(data) {
            var item = make(data.type + " {}");
            item.text = markup;
            compare(item.textFormat, Text.PlainText);
            compare(item.lineCount, 1);
            fuzzyCompare(item.contentWidth, widthOf(markup, item.font), 2);
            item.destroy();
        }

        // The program's own markup still draws where it asks for it.
        function test_explicitStyledText() {
            var item = make("TextStyledAvenir { textFormat: Text.StyledText }");
            item.text = '<b>Bold</b> &amp; <i>tag</i>';
            verify(item.contentWidth < widthOf("Bold & tag", item.font) + 10, item.contentWidth);
            item.destroy();
        }

        function test_menuEntry_data() {
            return [{ tag: "plain", checkable: false, enabled: true }, { tag: "checkable", checkable: true, enabled: true },
                    { tag: "disabled", checkable: false, enabled: false }];
        }
        function test_menuEntry(data) {
            var menu = make("Menu { PlainMenuItem {} MenuItem {} }");
            var entry = menu.itemAt(0);
            var styled = menu.itemAt(1);
            entry.text = markup;
            entry.checkable = data.checkable;
            entry.checked = data.checkable;
            entry.enabled = data.enabled;
            styled.text = "Plain words";
            styled.checkable = data.checkable;
            styled.checked = data.checkable;
            styled.enabled = data.enabled;
            menu.open();
            tryVerify(function () { return menu.opened; }, 10000);
            waitForRendering(entry, 10000);
            compare(entry.contentItem.textFormat, Text.PlainText);
            compare(entry.contentItem.text, markup);
            var label = entry.contentItem;
            fuzzyCompare(label.implicitWidth - label.leftPadding - label.rightPadding, widthOf(markup, entry.font), 2);
            // Laid out as the style lays out its own entries.
            compare(entry.contentItem.leftPadding, styled.contentItem.leftPadding);
            compare(entry.implicitHeight, styled.implicitHeight);
            compare(String(label.color), String(styled.contentItem.color));
            menu.close();
            menu.destroy();
        }
    }

    TestCase {
        id: modalCase
        name: "ModalWindow"
        when: windowShown

        property var modal: null
        property var answers: []
        property var checkboxAnswers: []

        function openModal(properties) {
            var component = Qt.createComponent("qrc:/Components/ModalWindow.qml");
            compare(component.status, Component.Ready, component.errorString());
            modal = component.createObject(null, properties);
            verify(modal !== null);
            answers = [];
            checkboxAnswers = [];
            modal.clicked.connect(function (i) { answers.push(i); });
            modal.clickedWithCheckbox.connect(function (i, checked) { checkboxAnswers.push([i, checked]); });
            tryVerify(function () { return modal.visible && modal.width > 0; }, 10000);
            waitForRendering(modal.contentItem, 10000);
            return modal;
        }
        function child(name) {
            var found = findChild(modal.contentItem, name);
            verify(found !== null, name);
            return found;
        }
        function expectGone() {
            tryVerify(function () { return modal === null; }, 10000, "the dialog destroys itself");
        }
        function cleanup() {
            if (modal !== null)
                modal.destroy();
            host.settings.sizeScaling = 1.0;
        }

        function test_buttonReportsItsIndex_data() {
            return [{tag: "first", button: 0}, {tag: "second", button: 1}, {tag: "third", button: 2}];
        }
        function test_buttonReportsItsIndex(data) {
            openModal({textMain: "Quit?", textDetails: "Sure?",
                       buttonsInfo: [{text: "Quit"}, {text: "Cancel"}, {text: "Later"}]});
            mouseClick(child("modalButton" + data.button));
            compare(answers, [data.button]);
            expectGone();
            compare(answers, [data.button], "one answer only");
        }

        function test_escapeAndCloseIconReportMinusOne_data() {
            return [{tag: "Escape", escape: true}, {tag: "close icon", escape: false}];
        }
        function test_escapeAndCloseIconReportMinusOne(data) {
            openModal({textMain: "Notice", buttonsInfo: [{text: "Yes"}, {text: "No"}]});
            if (data.escape)
                host.keyClick(modal, Qt.Key_Escape);
            else
                mouseClick(child("closeIcon"));
            compare(answers, [-1]);
            expectGone();
        }

        function test_checkboxAnswersInstead() {
            openModal({textMain: "Tip", showCheckbox: true, buttonsInfo: [{text: "Ok"}, {text: "Cancel"}]});
            mouseClick(child("checkbox"));
            mouseClick(child("modalButton1"));
            compare(checkboxAnswers, [[1, true]]);
            compare(answers, [], "clicked is not emitted with a check box");
            expectGone();
        }
        function test_checkboxLeftAloneIsFalse() {
            openModal({textMain: "Tip", showCheckbox: true});
            host.keyClick(modal, Qt.Key_Escape);
            compare(checkboxAnswers, [[-1, false]]);
        }

        function test_defaultButtonAndCopiedProperties() {
            openModal({textMain: "Hello"});
            compare(child("modalButton0").text, "Ok");
            modal.destroy();
            tryVerify(function () { return modal === null; });
            openModal({textMain: "Hello", buttonsInfo: [{text: "Delete", textColor: "#ff0000", unknownField: 1}]});
            compare(child("modalButton0").text, "Delete");
            compare(String(child("modalButton0").textColor), "#ff0000");
        }

        function test_width_data() {
            return [{tag: "units 1", scaling: 1}, {tag: "units 2", scaling: 2}];
        }
        function test_width(data) {
            host.settings.sizeScaling = data.scaling;
            openModal({textMain: "Short"});
            compare(modal.width, 360 * data.scaling);
            compare(child("modalButton0").height, 45 * data.scaling);
        }
        function test_longTitleWidensTheDialog() {
            var title = "A title long enough to need more room than the narrowest dialog gives it";
            openModal({textMain: title});
            verify(modal.width > 360);
            // Title width + 60: the close icon keeps clear of the centred title.
            var label = Qt.createQmlObject('import "qrc:/Components"; TextStyledAvenirHeavy {}', scene);
            label.text = title;
            fuzzyCompare(modal.width, Math.max(360, label.implicitWidth + 60), 1);
            label.destroy();
        }
    }

    Rectangle {
        id: areaOne
        x: 10; y: 10; width: 100; height: 60
        color: "#dddddd"
        ToolTipArea { id: tipOne; text: "First tip" }
    }
    Rectangle {
        id: areaTwo
        x: 150; y: 10; width: 100; height: 60
        color: "#bbbbbb"
        ToolTipArea { id: tipTwo; text: "Second tip" }
    }
    Rectangle {
        id: areaEmpty
        x: 10; y: 120; width: 100; height: 60
        ToolTipArea { id: tipEmpty; text: "" }
    }

    TestCase {
        name: "ToolTips"
        when: windowShown

        readonly property var tip: host.tooltipWindow

        function shows(text) {
            var n = 0;
            for (var i = 0; i < host.analytics.length; ++i) {
                var hit = host.analytics[i];
                if (hit[0] === "tooltip" && hit[1] === "show" && hit[2] === text)
                    ++n;
            }
            return n;
        }
        function away() {
            mouseMove(scene, 390, 290);
        }
        function showFirst() {
            mouseMove(areaOne, 20, 20);
            tryVerify(function () { return tip.visible; }, 10000);
            compare(tip.text, "First tip");
        }
        function init() {
            areaOne.visible = true;
            tipOne.enabled = true;
            host.active = true;
            away();
            tip.hideNow();
            host.clearAnalytics();
        }

        function test_showsAfterItsDelayBelowThePointer() {
            var entered = Date.now();
            mouseMove(areaOne, 20, 20);
            mouseMove(areaOne, 30, 25);
            tryVerify(function () { return tip.visible; }, 10000);
            verify(Date.now() - entered >= 1150, "never before the delay");
            compare(tip.text, "First tip");
            compare(tip.height, 20 * host.settings.sizeScaling);
            var pointer = host.mousePosition();
            compare(tip.x, pointer.x);
            compare(tip.y, pointer.y + 25 * host.settings.sizeScaling);
            compare(String(tip.color), "#fffecc");
            compare(shows("First tip"), 1);
            wait(400);
            compare(shows("First tip"), 1, "one analytics hit per show");
        }

        function test_leavingHidesAfter200Ms() {
            showFirst();
            var left = Date.now();
            away();
            verify(tip.visible);
            tryVerify(function () { return !tip.visible; }, 10000);
            verify(Date.now() - left >= 190);
        }

        function test_enteringAnotherAreaCancelsTheHide() {
            showFirst();
            mouseMove(areaTwo, 20, 20);
            wait(600);
            verify(tip.visible, "still showing past the hiding delay");
            tryCompare(tip, "text", "Second tip", 10000);
            compare(shows("Second tip"), 1);
        }

        function test_sameTextShowingIsLeftAlone() {
            showFirst();
            mouseMove(scene, 120, 20);           // out, and back in before the hide
            mouseMove(areaOne, 25, 25);
            wait(1600);
            verify(tip.visible);
            compare(shows("First tip"), 1, "not shown again");
        }

        function test_emptyTextNeverShows() {
            mouseMove(areaEmpty, 20, 20);
            wait(1800);
            verify(!tip.visible);
            compare(host.analytics.length, 0);
        }

        function test_pressHidesUntilThePointerLeaves() {
            showFirst();
            mousePress(areaOne, 20, 20);
            verify(!tip.visible);
            mouseRelease(areaOne, 20, 20);
            mouseMove(areaOne, 40, 30);
            wait(1800);
            verify(!tip.visible, "stays away while the pointer is inside");
            away();
            mouseMove(areaOne, 20, 20);
            tryVerify(function () { return tip.visible; }, 10000);
        }

        function test_hiddenBy_data() {
            return [{tag: "disabling"}, {tag: "hiding the parent"}, {tag: "focus loss"}];
        }
        function test_hiddenBy(data) {
            showFirst();
            if (data.tag === "disabling")
                tipOne.enabled = false;
            else if (data.tag === "hiding the parent")
                areaOne.visible = false;
            else
                host.active = false;
            if (data.tag === "hiding the parent")   // noticed on the tip's next look at its area
                tryVerify(function () { return !tip.visible; }, 5000);
            else
                verify(!tip.visible);
        }

        function test_buttonUnderATipStillClicks() {
            mouseMove(playButton, 10, 10);
            tryVerify(function () { return tip.visible && tip.text === "Play"; }, 10000);
            mouseClick(playButton, 10, 10);
            compare(playButton.clicks, 1);
            verify(!tip.visible, "the click hides the tip");
        }

        function test_pendingTipDroppedByFocusLoss() {
            mouseMove(areaOne, 20, 20);
            host.active = false;
            wait(1800);
            verify(!tip.visible);
        }
    }

    ListView {
        id: list
        x: 260; y: 120; width: 100; height: 100
        clip: true
        model: 50
        delegate: Rectangle { width: 100; height: 20; color: index % 2 ? "#eeeeee" : "#ffffff" }
        ScrollBar { id: bar; flickable: list; anchors.right: parent.right; height: parent.height }
    }
    TextFieldStyledAvenir { id: field; x: 10; y: 200; width: 200; placeholderText: "Title" }
    ScaledImage { id: picture; filename: "images/close.png" }
    PlaylistButtonImage {
        id: playButton
        x: 300; y: 250
        filename: "images/hotspotIcon.png"
        tooltipText: "Play"
        property int clicks: 0
        onClicked: ++clicks
    }

    TestCase {
        name: "Items"
        when: windowShown

        function test_scrollBarFollowsTheList() {
            list.model = 50;                       // 1000 px of content in 100
            verify(bar.visible);
            var handle = bar.children[2];
            compare(handle.height, 20, "at least 20 pixels");
            mouseClick(bar, bar.width / 2, 90);    // the groove below the handle
            tryVerify(function () { return list.contentY > 600; });
            var before = list.contentY;
            mouseDrag(handle, 2, 2, 0, -40);
            verify(list.contentY < before, "dragging the handle scrolls");
            list.model = 3;                         // everything fits
            verify(!bar.visible);
            list.model = 50;
            bar.staticInvisible = true;
            verify(!bar.visible, "hidden while the list rests");
            bar.staticInvisible = false;
        }
        function test_scrollBarHandleIsProportional() {
            list.model = 8;                         // 160 px of content in 100
            tryCompare(bar.children[2], "height", 100 * 100 / 160);
            list.model = 50;
        }

        function test_textField() {
            var keys = [];
            field.keyPressed.connect(function (event) { keys.push(event.key); });
            field.forceActiveFocus();
            keyClick(Qt.Key_A);
            keyClick(Qt.Key_B);
            compare(field.text, "ab");
            compare(keys, [Qt.Key_A, Qt.Key_B]);
            compare(String(field.background.color), String(field.backgroundColorFocus));
            field.reset();
            compare(field.text, "");
            field.focus = false;
            scene.forceActiveFocus();
            compare(field.background.color, Qt.rgba(0, 0, 0, 0));
        }

        function test_picturesNamedFromTheBundleRoot() {
            compare(String(picture.source), "qrc:/images/close_x1.png");
            tryCompare(picture, "status", Image.Ready);
            compare(picture.sourceSize.width, 16);
            fuzzyCompare(picture.scale, 0.99, 0.0001);
        }
    }
}
