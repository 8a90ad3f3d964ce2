import QtQuick 2.15
import QtTest 1.15
import "../../../src/views/js/apiclient.js" as ApiClient
import "../../../src/views/js/analytics.js" as Analytics

// Every endpoint the screens call, sent the way its caller sends it (method,
// header options, body, sign-in state), in the order of a session: the
// stand-in checks each request against the endpoint table and finds nothing
// to object to.
ApiTestCase {
    name: "EndpointTable"

    function initTestCase() {
        standin.clearScripts();
        ApiClient.setAppVersion(OndeloSettings.getVersionString());
        ApiClient.setRootWindow(rootWindow);
        ApiClient.setAuthToken("");
    }

    function cleanupTestCase() {
        ApiClient.setAuthToken("");
    }

    function listenerOf(url) {
        var bases = { api: standin.api, login: standin.login, social: standin.social,
                      hubinfo: standin.hubInfo.replace(/\/sockets\/info$/, ""),
                      analytics: standin.analytics.replace(/\/collect$/, "") };
        for (var name in bases) {
            if (url.indexOf(bases[name] + "/") === 0)
                return { name: name, path: url.substr(bases[name].length).replace(/\?.*$/, "") };
        }
        fail("no listener serves " + url);
    }

    // Sends one row, checks the stand-in's verdict and the status, and
    // returns what reached the callback.
    function row(method, url, options, status) {
        var since = standin.logPosition();
        var outcome = send(method, url, options);
        var where = listenerOf(url);
        var entry = requestEntry(since, where.name, where.path);
        compare(entry.target, url.substr(url.indexOf(where.path)));
        compare(entry.deviations, [], method + " " + url);
        compare(entry.status, status, method + " " + url);
        compare(outcome.kind, status < 300 ? "success" : "error", method + " " + url);
        compare(invalidSessions.count, 0);
        return status < 300 ? outcome.value : outcome.value.responseObject;
    }

    function test_session() {
        var api = standin.api;
        var demo = standin.demo;
        ApiClient.setAuthToken("");

        // Start-up, signed out: application information, then a client id for analytics.
        var app = row("get", api + "/app", { enableOndeloHeaderOnGet: true }, 200);
        compare(app.authenticated, false);
        var uuid = row("get", api + "/uuids/new", { expect: "any" }, 200);
        verify(/^[0-9a-f-]{36}$/.test(uuid), uuid);

        // Sign-in with e-mail and password: no token yet.
        var exchange = row("post", standin.login + "/oauth/exchange", {
            data: { client_id: OndeloSettings.getApiClientId(), username: demo.email, password: demo.password }
        }, 200);
        verify(exchange.access_token.length > 0);

        // Sign-in through the social network: its graph without the service's headers, then the exchange.
        var socialToken = standin.socialToken();
        verify(socialToken !== "");
        var profile = row("get", standin.social + "/me?access_token=" + socialToken,
                          { disableOndeloExtraHeader: true, expect: "any" }, 200);
        verify(profile.id !== undefined);
        var permissions = row("get", standin.social + "/me/permissions?access_token=" + socialToken,
                              { disableOndeloExtraHeader: true, expect: "any" }, 200);
        compare(permissions.data.length, 2);
        var social = row("post", standin.login + "/oauth/exchange", {
            data: { force_login_only: "1", client_id: OndeloSettings.getApiClientId(),
                    connection_data: { service: "facebook", token: socialToken, uid: profile.id } }
        }, 200);
        ApiClient.setAuthToken(social.access_token);

        // Session check and the user record.
        app = row("get", api + "/app", { enableOndeloHeaderOnGet: true }, 200);
        compare(app.authenticated, true);
        var me = row("get", api + "/users/me", { enableOndeloHeaderOnGet: true }, 200);
        compare(me.username, demo.username);
        var id = me.id;

        // Push-hub look-up, categories.
        var hub = row("get", standin.hubInfo, {}, 200);
        verify(hub.base_url.indexOf("//127.0.0.1:") === 0, hub.base_url);
        var categories = row("get", api + "/categories", { expect: "array" }, 200);
        verify(categories.some(function (c) { return c.id === 36; }));

        // Going live and what happens during a broadcast.
        var created = row("post", api + "/broadcasts", {
            data: { broadcast: { title: "Späte Stunde \"live\"", category_id: 36, protocol: "icecast", test: "false" } }
        }, 200);
        var uid = created.id;
        verify(uid.length > 0);
        verify(created.server.mount.length > 0);
        row("put", api + "/broadcasts/" + uid, { data: { broadcast: { title: "Renamed", category_id: 36 } },
                                               expect: "any" }, 200);
        var details = row("get", api + "/broadcasts/" + uid, {}, 200);
        compare(details.heart_count, 0);
        row("post", api + "/broadcasts/" + uid + "/playlist_item", {
            data: { playlist_item: { basename: "track.mp3", artist: "Ärtist", title: "Song", album: null,
                                     genre: null, duration: 61 } },
            expect: "any"
        }, 200);
        var comments = row("get", api + "/users/" + id + "/comments?source=livepage", { expect: "array" }, 200);
        verify(Array.isArray(comments));
        var posted = row("post", api + "/users/" + id + "/comments", {
            data: { comment: { content: "Hello ✓ & welcome" }, socket_id: "1234.5678" }
        }, 201);
        row("delete", api + "/comments/" + posted.id, { expect: "any" }, 200);
        var blocked = row("post", api + "/users/3/block", { expect: "any" }, 200);
        compare(blocked.user.id, 3);
        row("delete", api + "/users/3/block", { expect: "any" }, 200);
        var events = row("get", api + "/users/" + id + "/events/upcoming", { data: {}, expect: "array" }, 200);
        verify(Array.isArray(events));
        row("post", api + "/broadcasts/" + uid + "/stop", { data: { out_of_time: false }, expect: "any" }, 200);

        // The recording's upload slot and its confirmation (nothing was uploaded: refused).
        var slot = row("get", api + "/broadcasts/" + uid + "/new_upload?extension=mp3", { data: {} }, 200);
        verify(slot.url.length > 0);
        var confirmation = row("post", api + "/broadcasts/" + uid + "/uploaded", {
            data: { duration: 61, bytes: 1234, md5: "0123456789abcdef0123456789abcdef" }
        }, 422);
        compare(confirmation.error, "upload_missing");
    }

    function test_analyticsHit() {
        ApiClient.setAuthToken(standin.issueToken(1));
        var since = standin.logPosition();
        var state = { analyticsId: OndeloSettings.getAnalyticsPropertyId(), uuid: "", appVersion: "31.5",
                      logicalDpi: 96, scalingFactor: 1, numberOfScreens: 1 };
        var hit = Analytics.sendEvent(standin.analytics, state, "quit", "quit", "confirmed");
        var entry = null;
        tryVerify(function () {
            var entries = standin.entries(since, "request");
            entry = entries.length > 0 ? entries[0] : null;
            return entry !== null;
        }, watchdogMs);
        compare(entry.listener, "analytics");
        compare(entry.path, "/collect");
        compare(entry.body, hit);
        compare(entry.deviations, []);
        compare(entry.status, 200);
    }
}
