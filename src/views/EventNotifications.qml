import QtQuick 2.12
import "js/tools.js" as Tools

// Turns the user's event signals into a reminder pop-up (once per event and
// start time in this run) or, while live, a desktop notification.
Item {
    id: notifications
    objectName: "eventNotifications"

    property var events: null
    // The window object (notifications, the event page in the browser); tests may put their own recorder in.
    property var windowObject: typeof WindowQML !== "undefined" ? WindowQML : null
    property var shownKeys: []
    readonly property bool isBroadcasting: rootWindow.isBroadcasting

    function keyOf(event) {
        return event.event_id + ":" + event.starts_at_timestamp;
    }

    function isToday(date) {
        return Qt.formatDate(date, "MMM d") === Qt.formatDate(new Date(), "MMM d");
    }

    function timeText(date) {
        return Qt.formatTime(date, "h:mmap");
    }

    function detailsText(event) {
        var start = new Date(event.starts_at_timestamp * 1000);
        var end = new Date(event.ends_at_timestamp * 1000);
        var startText = (isToday(start) ? "Today" : Qt.formatDate(start, "MMM d")) + " at " + timeText(start);
        var endText = isToday(end) ? timeText(end) : Qt.formatDate(end, "MMM d") + " at " + timeText(end);
        var second = isBroadcasting ? "Your event will start automatically" : "Start broadcasting when you're ready";
        return '<font color="#f2555b">' + startText + ' to ' + endText + "</font><br>" + second;
    }

    function showPopup(event) {
        if (!settings.showEventReminders)
            return false;
        var key = keyOf(event);
        if (shownKeys.indexOf(key) !== -1)
            return false;
        rootWindow.createModal({
            textMain: event.title,
            textDetails: detailsText(event),
            textDetailsFormat: Text.RichText,
            buttonsInfo: [{ text: "See event" }, { text: "Got it" }]
        }, {
            clicked: function (pressedButton) {
                if (pressedButton === 0 && event.url && windowObject)
                    windowObject.openURLInBrowser(String(event.url));
            }
        });
        shownKeys.push(key);
        return true;
    }

    function notify(event, resumed) {
        var message = "Your Ondelo event '" + event.title + (resumed ? "' has been resumed" : "' has started");
        if (windowObject)
            windowObject.showNotification("Ondelo", message, "notification");
        if (events)
            events.setPropertyById(event.id, "shown_notification", true);
    }

    Connections {
        target: notifications.events
        function onEventSoonToStart(event) {
            notifications.showPopup(event);
        }
        function onEventStarted(event) {
            if (notifications.isBroadcasting)
                notifications.notify(event, false);
            else if (event.starts_at_timestamp < notifications.events.now())
                notifications.showPopup(event);
        }
    }

    onIsBroadcastingChanged: {
        if (!isBroadcasting || !events)
            return;
        var current = events.getEventByIndex(events.getCurrentIndex());
        if (current)
            notify(current, current.shown_notification === true);
    }
}
