import QtQuick 2.15
import "../js/tools.js" as Tools
import "../js/apiclient.js" as ApiClient

// The signed-in user's upcoming events and the clock that announces them:
// one signal when an event is about to start (within 10 minutes) and one
// when it has started, each once per event and start time for the life of
// this object, whatever the list is replaced with meanwhile.
Item {
    id: events

    // What the events are reloaded through; may stay null (no reloads then).
    property var rootWindow: null
    property int userId: 0
    // Seconds since the epoch; tests may put a clock of their own in.
    property var now: function () { return Date.now() / 1000; }

    readonly property alias list: eventList
    readonly property alias count: eventList.count
    readonly property int kSoonToStartSeconds: 600
    readonly property int kClockMs: 2500

    property var startedKeys: []
    property var soonToStartKeys: []
    property string boundChannel: ""

    signal eventStarted(var event)
    signal eventSoonToStart(var event)

    function keyOf(event) {
        return event.event_id + ":" + event.starts_at_timestamp;
    }

    function reset(eventData) {
        eventList.clear();
        var list = Array.isArray(eventData) ? eventData : [];
        for (var i = 0; i < list.length; ++i)
            add(list[i]);
    }

    // Occurrences of one scheduled event share `event_id` and are all kept;
    // only the very same entry (`id`) is not listed twice.
    function add(event) {
        if (!event || typeof event !== "object")
            return false;
        if (event.id !== undefined && getEventIndexById(event.id) !== -1)
            return false;
        eventList.append({
            id: event.id,
            event_id: event.event_id,
            title: event.title === undefined || event.title === null ? "" : String(event.title),
            url: event.url === undefined || event.url === null ? "" : String(event.url),
            starts_at_timestamp: Number(event.starts_at_timestamp),
            ends_at_timestamp: Number(event.ends_at_timestamp),
            shown_notification: false
        });
        return true;
    }

    function reloadEventsFromAPI() {
        Tools.logInfo("[Events] reload from API");
        if (!rootWindow || !rootWindow.settings || userId <= 0)
            return;
        var request = new ApiClient.APIRequest();
        request.get(rootWindow.settings.apiHost + "/users/" + userId + "/events/upcoming", {
            data: {},
            expect: "array",
            success: function (answer) {
                Tools.logInfo("[Events]: request success - " + JSON.stringify(answer));
                if (Array.isArray(answer))
                    events.reset(answer);
            },
            error: function (failure) {
                Tools.logInfo("[Events]: request failed - "
                             + JSON.stringify({ responseText: failure.responseText, responseObject: failure.responseObject }));
            }
        });
    }

    function get(i) {
        return eventList.get(i);
    }

    function getEventByIndex(i) {
        if (i < 0 || i >= eventList.count)
            return null;
        var e = eventList.get(i);
        return { id: e.id, event_id: e.event_id, title: e.title, url: e.url,
                 starts_at_timestamp: e.starts_at_timestamp, ends_at_timestamp: e.ends_at_timestamp,
                 shown_notification: e.shown_notification };
    }

    function getEventIndexById(id) {
        for (var i = 0; i < eventList.count; ++i) {
            if (eventList.get(i).id == id)
                return i;
        }
        return -1;
    }

    function setPropertyById(id, key, value) {
        var i = getEventIndexById(id);
        if (i === -1)
            return false;
        eventList.setProperty(i, key, value);
        return true;
    }

    function getCurrentOrSoonToStartIndex(threshold) {
        var t = now();
        for (var i = 0; i < eventList.count; ++i) {
            var e = eventList.get(i);
            if (e.starts_at_timestamp - threshold <= t && t < e.ends_at_timestamp)
                return i;
        }
        return -1;
    }

    function getCurrentIndex() {
        return getCurrentOrSoonToStartIndex(0);
    }

    function getCurrentOrSoonToStartTitle(threshold) {
        var i = getCurrentOrSoonToStartIndex(threshold);
        return i === -1 ? "" : eventList.get(i).title;
    }

    function getSoonToStartIndex(threshold) {
        var t = now();
        for (var i = 0; i < eventList.count; ++i) {
            var e = eventList.get(i);
            if (e.starts_at_timestamp - threshold <= t && t < e.starts_at_timestamp)
                return i;
        }
        return -1;
    }

    // One signal per tick at most: a start wins over an announcement.
    function tick() {
        var current = getEventByIndex(getCurrentIndex());
        if (current && startedKeys.indexOf(keyOf(current)) === -1) {
            Tools.logInfo("[Events] trigger new eventStarted " + JSON.stringify(current));
            startedKeys.push(keyOf(current));
            events.eventStarted(current);
            return;
        }
        var soon = getEventByIndex(getSoonToStartIndex(kSoonToStartSeconds));
        if (soon && soonToStartKeys.indexOf(keyOf(soon)) === -1) {
            Tools.logInfo("[Events] trigger new eventSoonToStart " + JSON.stringify(soon));
            soonToStartKeys.push(keyOf(soon));
            events.eventSoonToStart(soon);
        }
    }

    // "events:updated" on the user's channel, bound once the user is known.
    function bindToHub() {
        if (boundChannel !== "" || userId <= 0 || !rootWindow || !rootWindow.websocketsManager
                || !rootWindow.settings)
            return;
        boundChannel = rootWindow.settings.websocketsChannelPrefix + "user;" + userId;
        rootWindow.websocketsManager.bind(boundChannel, "events:updated", events.reloadEventsFromAPI);
    }

    onUserIdChanged: bindToHub()
    Component.onCompleted: bindToHub()

    ListModel { id: eventList }

    Timer {
        interval: events.kClockMs
        repeat: true
        running: true
        onTriggered: events.tick()
    }
}
