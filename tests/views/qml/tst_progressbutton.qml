import QtQuick 2.12
import QtTest 1.2
import "qrc:/Components"

Item {
    id: scene
    width: 400
    height: 200

    ProgressButton {
        id: button
        text: "Test sound output"
        animStartDuration: 300
        animEndDuration: 100
    }
    SignalSpy { id: clicks; target: button; signalName: "clicked" }
    SignalSpy { id: dones; target: button; signalName: "done" }

    TestCase {
        name: "ProgressButton"
        when: windowShown

        function init() {
            button.stop();
            button.enabled = true;
            button.animStartDuration = 300;
            button.animEndDuration = 100;
            clicks.clear();
            dones.clear();
        }

        function bar() {
            for (var i = 0; i < button.children.length; ++i) {
                if (button.children[i].objectName === "progressBar")
                    return button.children[i];
            }
            return null;
        }

        function test_defaults() {
            var component = Qt.createComponent("qrc:/Components/ProgressButton.qml");
            var fresh = component.createObject(scene);
            compare(fresh.animStartDuration, 5000);
            compare(fresh.animEndDuration, 500);
            verify(!fresh.running);
            fresh.destroy();
        }

        function test_clickRunsTheBarToTheEnd() {
            mouseClick(button);
            compare(clicks.count, 1);
            verify(button.running);
            verify(bar().visible);
            tryVerify(function () { return bar().width > button.width / 2; }, 2000, "the bar grows");
            tryCompare(dones, "count", 1, 3000);
            verify(!button.running);
            verify(!bar().visible);
            compare(bar().width, 10, "reset to its start");
        }

        function test_stoppedEarlyIsDoneToo() {
            button.start();
            compare(clicks.count, 0, "started without a click");
            verify(button.running);
            button.stop();
            compare(dones.count, 1);
            verify(!button.running);
            wait(500);
            compare(dones.count, 1, "once");
        }

        function test_disabledIgnoresClicks() {
            button.enabled = false;
            mouseClick(button);
            compare(clicks.count, 0);
            verify(!button.running);
        }
    }
}
