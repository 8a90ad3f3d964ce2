import QtQuick 2.15
import QtTest 1.15
import ".."

// The user's events, their clock and the reminders, against the stand-in's
// web API and hub ("events:updated" on the user channel).
SocialTestCase {
    id: test
    name: "Events"

    property var events: null
    property var notifications: null

    SignalSpy { id: startedSpy; signalName: "eventStarted" }
    SignalSpy { id: soonSpy; signalName: "eventSoonToStart" }

    function init() {
        beginTest();
        signIn();
        events = rootWindow.currentUser.events;
        startedSpy.clear();
        soonSpy.clear();
        startedSpy.target = events;
        soonSpy.target = events;
        notifications = notificationsComponent.createObject(test, { events: events });
    }

    function cleanup() {
        notifications.destroy();
        startedSpy.target = null;
        soonSpy.target = null;
        endTest();
    }

    function nowS() {
        return Math.floor(Date.now() / 1000);
    }

    function addEvent(fields) {
        fields.user_id = owner.id;
        return control("POST", "/events", fields).event;
    }

    function waitEvents(count) {
        tryVerify(function () { return events.count === count; }, watchdogMs,
                  count + " events, have " + events.count + "\n" + loggedLines());
    }

    // A few clock ticks (2.5 s each) with nothing more to signal.
    function settle() {
        wait(events.kClockMs * 2 + 500);
    }

    // An event starting in 9 minutes pops up once; the same start re-sent
    // changes nothing, a moved start pops up again.
    function test_soon_to_start_pops_up_once() {
        var event = addEvent({ title: "Morning <b>show</b>", starts_at_timestamp: nowS() + 540, event_id: 9001 });
        waitLogged("debug", "[Events] reload from API");
        waitEvents(1);
        soonSpy.wait(watchdogMs);
        compare(modals.length, 1);
        compare(modals[0].params.textMain, "Morning <b>show</b>");
        var start = new Date(event.starts_at_timestamp * 1000);
        var end = new Date(event.ends_at_timestamp * 1000);
        var today = Qt.formatDate(new Date(), "MMM d");
        var startText = (Qt.formatDate(start, "MMM d") === today ? "Today" : Qt.formatDate(start, "MMM d"))
                + " at " + Qt.formatTime(start, "h:mmap");
        var endText = Qt.formatDate(end, "MMM d") === today ? Qt.formatTime(end, "h:mmap")
                                                             : Qt.formatDate(end, "MMM d") + " at " + Qt.formatTime(end, "h:mmap");
        compare(modals[0].params.textDetails, '<font color="#f2555b">' + startText + " to " + endText
                + "</font><br>Start broadcasting when you're ready");
        compare(modals[0].params.buttonsInfo.map(function (b) { return b.text; }), ["See event", "Got it"]);
        waitLogged("debug", "[Events] trigger new eventSoonToStart ");

        // Another event of the list changes, this one is sent again unchanged.
        addEvent({ title: "Later", starts_at_timestamp: nowS() + 86400 * 3, event_id: 9002 });
        waitEvents(2);
        settle();
        compare(soonSpy.count, 1);
        compare(modals.length, 1);

        // Moved by two minutes: announced again.
        control("DELETE", "/events", { user_id: owner.id });
        waitEvents(0);
        addEvent({ title: "Morning show, moved", starts_at_timestamp: nowS() + 420, event_id: 9001 });
        waitEvents(1);
        soonSpy.wait(watchdogMs);
        tryVerify(function () { return modals.length === 2; }, watchdogMs);
        compare(modals[1].params.textMain, "Morning show, moved");
        compare(startedSpy.count, 0);
    }

    // Live: "has started" when it starts, "has been resumed" when going live again.
    function test_started_while_live_then_resumed() {
        rootWindow.isBroadcasting = true;
        var event = addEvent({ title: "Live one", starts_at_timestamp: nowS() - 5, event_id: 9100 });
        waitEvents(1);
        startedSpy.wait(watchdogMs);
        compare(notificationsShown.length, 1);
        compare(notificationsShown[0], ["Ondelo", "Your Ondelo event 'Live one' has started", "notification"]);
        compare(events.getEventByIndex(0).shown_notification, true);
        compare(modals.length, 0, "no pop-up while live");
        rootWindow.isBroadcasting = false;
        rootWindow.isBroadcasting = true;
        compare(notificationsShown.length, 2);
        compare(notificationsShown[1], ["Ondelo", "Your Ondelo event 'Live one' has been resumed", "notification"]);
        settle();
        compare(startedSpy.count, 1);
    }

    // Going live during an event not yet notified says it has started.
    function test_going_live_during_event() {
        addEvent({ title: "Running", starts_at_timestamp: nowS() - 60, event_id: 9200 });
        waitEvents(1);
        startedSpy.wait(watchdogMs);
        compare(modals.length, 1, "started before now while off air: the pop-up");
        rootWindow.isBroadcasting = true;
        compare(notificationsShown[0], ["Ondelo", "Your Ondelo event 'Running' has started", "notification"]);
        settle();
        compare(modals.length, 1, "once");
    }

    function test_reminders_off() {
        settings.showEventReminders = false;
        addEvent({ title: "Quiet", starts_at_timestamp: nowS() + 300, event_id: 9300 });
        waitEvents(1);
        soonSpy.wait(watchdogMs);
        rootWindow.isBroadcasting = true;
        control("DELETE", "/events", { user_id: owner.id });
        addEvent({ title: "Quiet", starts_at_timestamp: nowS() - 2, event_id: 9300 });
        startedSpy.wait(watchdogMs);
        compare(modals.length, 0);
        compare(notificationsShown.length, 1);
        compare(notificationsShown[0][1], "Your Ondelo event 'Quiet' has started");
    }

    // Two current events: only the first in list order is signalled, once per tick at most.
    function test_overlapping_events_and_user_updates() {
        events.reset([
            { id: 1, event_id: 7, title: "A", url: "", starts_at_timestamp: nowS() - 100, ends_at_timestamp: nowS() + 900 },
            { id: 2, event_id: 8, title: "B", url: "", starts_at_timestamp: nowS() - 50, ends_at_timestamp: nowS() + 900 },
            { id: 3, event_id: 9, title: "C", url: "", starts_at_timestamp: nowS() + 100, ends_at_timestamp: nowS() + 900 }
        ]);
        events.tick();
        compare(startedSpy.count, 1);
        compare(startedSpy.signalArguments[0][0].title, "A");
        compare(soonSpy.count, 0, "one signal per tick");
        events.tick();
        compare(startedSpy.count, 1);
        compare(soonSpy.count, 1);
        compare(soonSpy.signalArguments[0][0].title, "C");
        events.tick();
        compare(startedSpy.count + soonSpy.count, 2);
        compare(events.getCurrentOrSoonToStartTitle(600), "A");
        compare(events.getCurrentIndex(), 0);
        compare(events.getSoonToStartIndex(600), 2);

        // A later "/app" answer updates the same user: nothing is signalled twice.
        var user = rootWindow.currentUser;
        user.update({ id: owner.id, username: owner.username, events: [
            { id: 1, event_id: 7, title: "A", url: "", starts_at_timestamp: nowS() - 100, ends_at_timestamp: nowS() + 900 }] });
        verify(rootWindow.currentUser.events === events);
        events.tick();
        compare(startedSpy.count, 1);
    }

    function test_add_keeps_occurrences() {
        events.reset([]);
        verify(events.add({ id: 11, event_id: 5, title: "Weekly", starts_at_timestamp: 1, ends_at_timestamp: 2 }));
        verify(events.add({ id: 12, event_id: 5, title: "Weekly", starts_at_timestamp: 3, ends_at_timestamp: 4 }));
        verify(!events.add({ id: 12, event_id: 5, title: "Weekly again", starts_at_timestamp: 3, ends_at_timestamp: 4 }));
        compare(events.count, 2);
        verify(events.setPropertyById(12, "shown_notification", true));
        compare(events.getEventByIndex(1).shown_notification, true);
        compare(events.getEventIndexById(99), -1);
    }

    function test_reload_failure_keeps_list() {
        events.reset([{ id: 1, event_id: 7, title: "Kept", starts_at_timestamp: nowS() + 9999, ends_at_timestamp: nowS() + 99999 }]);
        standin.script({ listener: "api", method: "GET", path: "/users/" + owner.id + "/events/upcoming", status: 500,
                         body: { error: "down" } });
        events.reloadEventsFromAPI();
        waitLogged("debug", "[Events]: request failed - ");
        compare(events.count, 1);
        var sent = requests("GET", new RegExp("^/users/" + owner.id + "/events/upcoming$"));
        compare(sent.length, 1);
        compare(sent[0].deviations.length, 0, JSON.stringify(sent[0].deviations));
    }
}
