import QtQuick 2.15
import QtTest 1.15
import "../../../src/views/js/apiclient.js" as ApiClient
import "../../../src/views/js/analytics.js" as Analytics

// Analytics hits, byte for byte, for the states the root window can be in,
// and as the collector receives them; campaign links to the web site.
ApiTestCase {
    name: "Analytics"

    readonly property string uuid: "6f1c0b7e-2a4d-4c1b-9e8f-0123456789ab"

    function state(changes) {
        var s = { analyticsId: "UA-0000000-01", uuid: uuid, appVersion: "31.5", logicalDpi: 96,
                  scalingFactor: 1.5, numberOfScreens: 2, hubConnected: false, isBroadcasting: false,
                  chatMessagesPostedInThisSession: 3, secondsSinceFirstUsedApp: 86400,
                  chatMessagesReceivedInThisSession: 5, heartsReceivedInThisSession: 7, secondsElapsed: 0,
                  listenerCount: 0, crowdSize: 0 };
        for (var key in changes)
            s[key] = changes[key];
        return s;
    }

    function test_campaignLink_data() {
        return [
            { tag: "site page", url: "https://127.0.0.1:47811/settings/profile/", medium: "user_profile_menu",
              content: "profile_settings_link", version: "31.5",
              link: "https://127.0.0.1:47811/settings/profile/?utm_source=desktop_app&utm_medium=user_profile_menu"
                    + "&utm_campaign=31.5&utm_content=profile_settings_link" },
            // As written: nothing escaped, and "?" even after a query.
            { tag: "page with a query, blanks", url: "https://127.0.0.1:47816/demo?tab=live",
              medium: "share section", content: "livepage link", version: "31.5",
              link: "https://127.0.0.1:47816/demo?tab=live?utm_source=desktop_app&utm_medium=share section"
                    + "&utm_campaign=31.5&utm_content=livepage link" }
        ];
    }

    function test_campaignLink(data) {
        compare(Analytics.getUrlWithGoogleCampaign(data.url, data.medium, data.content, data.version), data.link);
    }

    function test_hit_data() {
        var head = "v=1&tid=UA-0000000-01&cid=" + uuid + "&t=event&ec=broadcast&ea=start&el=attempted"
                + "&an=Ondelo&av=31.5&cd2=96&cd3=150&cd4=2";
        var counters = "&cm3=3&cm4=86400&cm6=5&cm7=7";
        return [
            { tag: "no client id yet", state: state({ uuid: "" }),
              hit: "v=1&tid=UA-0000000-01&cid=1234&t=event&ec=broadcast&ea=start&el=attempted&an=Ondelo"
                   + "&av=31.5&cd2=96&cd3=150&cd4=2&cd5=No&cd7=No&cm3=3&cm4=86400&cm6=5&cm7=7" },
            { tag: "signed out, idle", state: state({}), hit: head + "&cd5=No&cd7=No" + counters },
            { tag: "hub connected, not live", state: state({ hubConnected: true, listenerCount: 4 }),
              hit: head + "&cd5=Yes&cd7=No" + counters },
            { tag: "live without the hub", state: state({ isBroadcasting: true, secondsElapsed: 3599, listenerCount: 12 }),
              hit: head + "&cd5=No&cd7=Yes" + counters + "&cm1=59" },
            { tag: "live with the hub, crowd larger", state: state({ isBroadcasting: true, hubConnected: true,
                                                                    secondsElapsed: 3600, listenerCount: 4, crowdSize: 9 }),
              hit: head + "&cd5=Yes&cd7=Yes" + counters + "&cm1=60&cm5=9" },
            { tag: "live with the hub, listeners larger", state: state({ isBroadcasting: true, hubConnected: true,
                                                                        secondsElapsed: 59, listenerCount: 15, crowdSize: 2 }),
              hit: head + "&cd5=Yes&cd7=Yes" + counters + "&cm1=0&cm5=15" },
            { tag: "value 0", state: state({}), value: 0, hit: head + "&cd5=No&cd7=No" + counters },
            { tag: "value empty", state: state({}), value: "", hit: head + "&cd5=No&cd7=No" + counters },
            { tag: "value 7", state: state({}), value: 7, hit: head + "&cd5=No&cd7=No" + counters + "&ev=7" },
            { tag: "value 7, live with the hub", state: state({ isBroadcasting: true, hubConnected: true,
                                                               secondsElapsed: 125, crowdSize: 1 }),
              value: 7, hit: head + "&cd5=Yes&cd7=Yes" + counters + "&ev=7&cm1=2&cm5=1" },
            { tag: "fractional scaling", state: state({ scalingFactor: 1.333, logicalDpi: 72, numberOfScreens: 1 }),
              hit: head.replace("cd2=96&cd3=150&cd4=2", "cd2=72&cd3=133&cd4=1") + "&cd5=No&cd7=No" + counters },
            { tag: "label with blank, ampersand, colon, non-ASCII", state: state({}),
              category: "zavorivi", name: "upload_error", label: "Error: can't open \"Café & Co.mp3\" (100%) = ✓/+",
              hit: "v=1&tid=UA-0000000-01&cid=" + uuid + "&t=event&ec=zavorivi&ea=upload_error"
                   + "&el=Error%3A%20can't%20open%20%22Caf%C3%A9%20%26%20Co.mp3%22%20(100%25)%20%3D%20%E2%9C%93%2F%2B"
                   + "&an=Ondelo&av=31.5&cd2=96&cd3=150&cd4=2&cd5=No&cd7=No" + counters },
            { tag: "no label", state: state({}), category: "quit", name: "not_logged_in", label: undefined,
              hit: "v=1&tid=UA-0000000-01&cid=" + uuid + "&t=event&ec=quit&ea=not_logged_in&el="
                   + "&an=Ondelo&av=31.5&cd2=96&cd3=150&cd4=2&cd5=No&cd7=No" + counters }
        ];
    }

    function test_hit(data) {
        var category = data.category ? data.category : "broadcast";
        var name = data.name ? data.name : "start";
        var label = "label" in data ? data.label : "attempted";
        compare(Analytics.buildHit(data.state, category, name, label, data.value), data.hit);
    }

    // At the collector: every field arrives as sent, with no Authorization
    // although a user is signed in, and the event is logged.
    function test_hitAtTheCollector_data() {
        return [
            { tag: "label with specials, value 12", category: "chat", name: "post_message",
              label: "press enter & go: ünï", value: 12, logLine: "GA event: chat:post_message:press enter & go: ünï:12" },
            { tag: "no value, live on the hub", category: "quit", name: "quit", label: "confirmed", value: 0,
              changes: { isBroadcasting: true, hubConnected: true, secondsElapsed: 61, listenerCount: 3 },
              logLine: "GA event: quit:quit:confirmed:no value" }
        ];
    }

    function test_hitAtTheCollector(data) {
        ApiClient.setAppVersion("31.5");
        ApiClient.setRootWindow(rootWindow);
        ApiClient.setAuthToken(standin.issueToken(1));
        testLog.begin();
        var since = standin.logPosition();
        var hitState = state(data.changes ? data.changes : {});
        hitState.analyticsId = OndeloSettings.getAnalyticsPropertyId();
        var hit = Analytics.sendEvent(standin.analytics, hitState, data.category, data.name, data.label, data.value);
        compare(hit, Analytics.buildHit(hitState, data.category, data.name, data.label, data.value));
        compare(logged("debug", data.logLine), 1, loggedLines());

        var fields = null;
        tryVerify(function () {
            var hits = standin.entries(since, "analytics");
            fields = hits.length > 0 ? hits[0].fields : null;
            return fields !== null;
        }, watchdogMs);
        compare(fields.el, data.label);
        compare(fields.ec, data.category);
        compare(fields.cid, uuid);
        compare(fields.ev, data.value ? String(data.value) : undefined);
        compare(fields.cm1, data.changes ? "1" : undefined);
        compare(fields.cm5, data.changes ? "3" : undefined);

        var entry = requestEntry(since, "analytics", "/collect");
        compare(entry.method, "POST");
        compare(entry.body, hit);
        compare(header(entry, "Content-Length"), String(utf8Length(hit)));
        compare(header(entry, "Content-Type"), "application/json;charset=UTF-8");
        compare(header(entry, "Authorization"), undefined);
        compare(entry.deviations, []);
        // Nothing from the hit's answer reaches the log.
        wait(50);
        compare(logged("critical", "APIRequest"), 0, loggedLines());
        compare(logged("debug", "APIRequest"), 0, loggedLines());
    }
}
