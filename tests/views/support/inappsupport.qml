import QtQuick 2.15
import "../../../src/views"

// In-app support over the real window object and bridge, walked through its
// life from this scene: made hidden on the support page, unread counts while
// the main view shows and while it does not, opened twice, closed with the
// window's close button, destroyed with its view. Reports every step; the
// test judges. Argument: the support page's address.
Item {
    id: scene

    property bool mainShown: true
    property int notifications: 0
    property var support: loader.item
    property var view: support ? support.inAppSupportWebView : null

    function report(event, fields) {
        fields.event = event;
        console.log("OD-TEST " + JSON.stringify(fields));
    }

    function windowFacts() {
        return { visible: view.visible, title: view.windowTitle, width: view.width, height: view.height,
                 url: String(view.url), unread: support.unreadConversations, notifications: notifications };
    }

    function counts(list) {
        for (var i = 0; i < list.length; ++i)
            sharedJSObject.supportUnreadMessageCountChanged(list[i]);
    }

    Connections {
        target: WindowQML
        function onShowNotification(title, message, type) {
            scene.notifications += 1;
            scene.report("notification", { title: title, message: message, type: type });
        }
    }

    Loader {
        id: loader
        sourceComponent: Component {
            InAppSupport {
                inAppSupportUrl: Qt.application.arguments[2]
                mainViewVisible: scene.mainShown
            }
        }
        onLoaded: scene.report("created", scene.windowFacts())
    }

    Connections {
        target: scene.view
        function onLoadFinished(ok) {
            if (scene.step !== "loading")
                return;
            var facts = scene.windowFacts();
            facts.ok = ok;
            scene.report("loaded", facts);
            scene.next("counts");
        }
    }

    property string step: "loading"
    function next(name) {
        step = name;
        Qt.callLater(run);
    }

    function run() {
        if (step === "counts") {
            counts([2, 1, 3]);
            report("counted", windowFacts());
            // A script may send nonsense: it counts as none, and a later 1 is new again.
            counts([-4, 1]);
            report("nonsense", windowFacts());
            next("hidden");
        } else if (step === "hidden") {
            var before = notifications;
            mainShown = false;
            counts([2, 5]);
            var whileHidden = notifications - before;
            mainShown = true;
            var onShowing = notifications - before - whileHidden;
            mainShown = false;
            mainShown = true;
            var afterwards = notifications - before - whileHidden - onShowing;
            var facts = windowFacts();
            facts.whileHidden = whileHidden;
            facts.onShowing = onShowing;
            facts.afterwards = afterwards;
            report("hidden", facts);
            next("open");
        } else if (step === "open") {
            support.open();
            report("opened", windowFacts());
            view.setWindowTitle("Another title");
            support.open();
            report("openedAgain", windowFacts());
            next("closePress");
        } else if (step === "closePress") {
            // As the title bar's close button: a Close event to the window.
            // The page may answer at once, from inside the close.
            step = "waitPage";
            view.close();
            report("closePressed", windowFacts());
        } else if (step === "destroy") {
            var kept = view;
            loader.active = false;
            report("destroyed", { support: loader.item === null, viewHidden: kept === null || !kept.visible });
        }
    }

    // The page tells its count again once it heard its window close.
    Connections {
        target: scene.support
        function onUnreadConversationsChanged() {
            if (scene.step === "waitPage" && scene.support.unreadConversations === 0) {
                scene.report("pageHeard", scene.windowFacts());
                scene.next("destroy");
            }
        }
    }
}
