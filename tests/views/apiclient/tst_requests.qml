import QtQuick 2.15
import QtTest 1.15
import "../../../src/views/js/apiclient.js" as ApiClient

// What leaves the machine for every combination of method, body, header
// options and sign-in state, judged on the stand-in's request log: the
// method, the body bytes and their length, "Content-Type", "Authorization"
// and the headers the access manager stamps, on the service and on outside hosts.
ApiTestCase {
    name: "RequestsOnTheWire"

    property string token: ""

    readonly property var bodies: [
        { tag: "no data" },
        { tag: "empty text", data: "", text: "" },
        { tag: "empty object", data: {}, text: "{}" },
        { tag: "object", data: { broadcast: { title: "Café \"Nuit\" ✓", category_id: 36, test: "false" },
                                 list: [1, null, true] },
          text: "{\"broadcast\":{\"title\":\"Café \\\"Nuit\\\" ✓\",\"category_id\":36,\"test\":\"false\"},\"list\":[1,null,true]}" },
        { tag: "text", data: "say \"hé\" & ünïcødé ✓ {", text: "say \"hé\" & ünïcødé ✓ {" }
    ]
    readonly property var flagSets: [
        { tag: "no flag" },
        { tag: "disableOndeloExtraHeader", disable: true },
        { tag: "enableOndeloHeaderOnGet", enable: true }
    ]

    function initTestCase() {
        token = standin.issueToken(1);
        verify(token !== "");
        var reply = { status: 200, body: { ok: true }, times: 0, path_regex: "^/wire/" };
        verify(standin.script(["api", "analytics", "social"].map(function (listener) {
            var spec = JSON.parse(JSON.stringify(reply));
            spec.listener = listener;
            return spec;
        })));
        ApiClient.setAppVersion(OndeloSettings.getVersionString());
        ApiClient.setRootWindow(rootWindow);
    }

    function cleanupTestCase() {
        standin.clearScripts();
        ApiClient.setAuthToken("");
    }

    function row(listener, base, method, body, flags, signedIn) {
        var path = "/wire/" + listener + "-" + method + "-" + body.tag.replace(/ /g, "_") + "-"
                + flags.tag.replace(/ /g, "_") + "-" + (signedIn ? "token" : "notoken");
        var text = body.text === undefined ? "" : body.text;
        var carriesBody = method === "post" || method === "put";
        // A request with a body, or one that changes something, is JSON and authenticated.
        var json = method !== "get" || text !== "";
        return {
            tag: listener + " " + method.toUpperCase() + " " + body.tag + ", " + flags.tag + ", "
                 + (signedIn ? "signed in" : "signed out"),
            listener: listener, url: base + path, path: path, method: method, body: body,
            disable: !!flags.disable, enable: !!flags.enable, signedIn: signedIn,
            wireBody: carriesBody ? text : "",
            contentType: json ? (carriesBody ? "application/json;charset=UTF-8" : "application/json") : undefined,
            authorized: signedIn && (json ? !flags.disable : !!flags.enable)
        };
    }

    function test_wire_data() {
        var rows = [];
        ["get", "post", "put", "delete"].forEach(function (method) {
            bodies.forEach(function (body) {
                flagSets.forEach(function (flags) {
                    [true, false].forEach(function (signedIn) {
                        rows.push(row("api", standin.api, method, body, flags, signedIn));
                    });
                });
            });
        });
        // Outside hosts get the same treatment: the options alone decide.
        var analyticsBase = standin.analytics.replace(/\/collect$/, "");
        [bodies[0], bodies[3], bodies[4]].forEach(function (body) {
            [flagSets[0], flagSets[1]].forEach(function (flags) {
                rows.push(row("analytics", analyticsBase, "post", body, flags, true));
                rows.push(row("social", standin.social, "get", body, flags, true));
            });
        });
        rows.push(row("social", standin.social, "get", bodies[0], flagSets[2], true));
        return rows;
    }

    function test_wire(data) {
        ApiClient.setAuthToken(data.signedIn ? token : "");
        var options = {};
        if ("data" in data.body)
            options.data = data.body.data;
        if (data.disable)
            options.disableOndeloExtraHeader = true;
        if (data.enable)
            options.enableOndeloHeaderOnGet = true;
        var since = standin.logPosition();
        var outcome = send(data.method, data.url, options);
        compare(outcome.kind, "success");
        compare(outcome.value, { ok: true });

        var entry = requestEntry(since, data.listener, data.path);
        compare(entry.method, data.method.toUpperCase());
        // The body as sent: text exactly, JSON by value, and its length in UTF-8 bytes.
        if (typeof entry.body === "string")
            compare(entry.body, data.wireBody);
        else
            compare(entry.body, JSON.parse(data.wireBody));
        if (data.method === "post" || data.method === "put")
            compare(header(entry, "Content-Length"), String(utf8Length(data.wireBody)));
        else
            verify(header(entry, "Content-Length") === undefined || header(entry, "Content-Length") === "0");
        compare(header(entry, "Content-Type"), data.contentType);
        compare(header(entry, "Authorization"), data.authorized ? "OAuth " + token : undefined);
        // Stamped on every request whatever the options say.
        compare(header(entry, "X-Ondelo-Version"), "31.5");
        compare(header(entry, "X-Ondelo-Platform"), "OSX");
        compare(header(entry, "User-Agent"), OndeloSettings.getUserAgent());
    }
}
