import QtQuick 2.15
import QtTest 1.15
import "../../../src/views/js/apiclient.js" as ApiClient

// How answers reach the caller: which callback, with what, `this`, the
// expired-session signal and the log lines, for the answers the service and
// outside hosts give and for connections that fail.
ApiTestCase {
    name: "AnswersToCallbacks"

    property int rowNumber: 0

    function init() {
        ApiClient.setAppVersion("31.5");
        ApiClient.setAuthToken("tok-answers");
        ApiClient.setRootWindow(rootWindow);
        invalidSessions.clear();
        testLog.begin();
    }

    function cleanupTestCase() {
        standin.clearScripts();
    }

    function listenerBase(listener) {
        if (listener === "login")
            return standin.login;
        if (listener === "analytics")
            return standin.analytics.replace(/\/collect$/, "");
        if (listener === "social")
            return standin.social;
        return standin.api;
    }

    // Scripts the answer on a fresh path and sends the request; returns
    // {outcome, url}.
    function exchange(data) {
        var listener = data.listener ? data.listener : "api";
        var method = data.method ? data.method : "get";
        var url;
        if (data.refused) {
            url = standin.refused + "/app";
        } else {
            var path = "/answers/" + (++rowNumber);
            var spec = { listener: listener, method: method.toUpperCase(), path: path };
            ["status", "body", "raw", "drop", "times"].forEach(function (key) {
                if (key in data)
                    spec[key] = data[key];
            });
            if ("type" in data)
                spec.content_type = data.type;
            verify(standin.script(spec));
            url = listenerBase(listener) + path;
        }
        var options = method === "get" ? {} : { data: { probe: 1 } };
        if ("expect" in data)
            options.expect = data.expect;
        if ("authToken" in data)
            options.authToken = data.authToken;
        if ("judgesRefusal" in data)
            options.judgesRefusal = data.judgesRefusal;
        return { outcome: send(method, url, options), url: url };
    }

    function test_answer_data() {
        var json = "application/json; charset=utf-8";
        return [
            { tag: "200 JSON", status: 200, body: { answer: 42, text: "é ✓" },
              success: { answer: 42, text: "é ✓" } },
            { tag: "200 JSON, upper-case type", status: 200, raw: "{\"Upper\": [1, 2]}",
              type: "APPLICATION/JSON; CHARSET=UTF-8", success: { Upper: [1, 2] } },
            // Where the caller takes whatever comes.
            { tag: "200 JSON type, empty body, any answer", status: 200, raw: "", type: json, expect: "any",
              success: "" },
            { tag: "200 text, any answer", status: 200, raw: "just words", type: "text/plain; charset=utf-8",
              expect: "any", success: "just words" },
            { tag: "200 text that looks like JSON, any answer", status: 200, raw: "{\"a\": 1}", type: "text/html",
              expect: "any", success: "{\"a\": 1}" },
            { tag: "200 JSON array, any answer", status: 200, body: [1, 2], expect: "any", success: [1, 2] },
            { tag: "201 to a POST", method: "post", status: 201, body: { id: "b1" }, success: { id: "b1" } },
            { tag: "204, any answer", method: "delete", status: 204, raw: "", type: json, expect: "any", success: "" },
            // Where the caller needs a list.
            { tag: "200 JSON array, array expected", status: 200, body: [{ id: 36 }], expect: "array",
              success: [{ id: 36 }] },
            { tag: "200 empty JSON array, array expected", status: 200, raw: "[]", type: json, expect: "array",
              success: [] },
            // A success status whose body is not what the caller needs: a proxy's
            // or a maintenance page, an empty or odd answer.
            { tag: "200 HTML page", status: 200, raw: "<html><body>Back soon</body></html>",
              type: "text/html; charset=utf-8", docStatus: 200, responseObject: "<html><body>Back soon</body></html>",
              notExpected: "object" },
            { tag: "200 JSON text that is not JSON-typed", status: 200, raw: "{\"a\": 1}", type: "text/plain",
              docStatus: 200, responseObject: "{\"a\": 1}", notExpected: "object" },
            { tag: "200 JSON type, empty body", status: 200, raw: "", type: json, docStatus: 200, responseObject: "",
              notExpected: "object" },
            { tag: "204", method: "delete", status: 204, raw: "", type: json, docStatus: 204, responseObject: "",
              notExpected: "object" },
            { tag: "200 JSON array, object expected", status: 200, body: [{ authenticated: true }], docStatus: 200,
              responseObject: [{ authenticated: true }], notExpected: "object" },
            { tag: "200 JSON null", status: 200, raw: "null", type: json, docStatus: 200, responseObject: null,
              notExpected: "object" },
            { tag: "200 JSON object, array expected", status: 200, body: { items: [] }, expect: "array",
              docStatus: 200, responseObject: { items: [] }, notExpected: "array" },
            { tag: "200 HTML page, array expected", status: 200, raw: "<html></html>", type: "text/html",
              expect: "array", docStatus: 200, responseObject: "<html></html>", notExpected: "array" },
            { tag: "401 empty", status: 401, raw: "", type: json, docStatus: 401, responseObject: "",
              invalidSessions: 1, failureStatus: 401, repeat: false },
            { tag: "401 JSON", status: 401, body: { error: "token_revoked" }, docStatus: 401,
              responseObject: { error: "token_revoked" }, invalidSessions: 1 },
            { tag: "403 empty", method: "put", status: 403, raw: "", type: json, docStatus: 403,
              responseObject: "", invalidSessions: 1, failureStatus: 403, repeat: false },
            { tag: "403 JSON from the login host", listener: "login", method: "post", status: 403,
              body: { error: "forbidden" }, docStatus: 403, responseObject: { error: "forbidden" },
              invalidSessions: 1 },
            // A token other than the session's (a request kept for an earlier
            // user): its refusal says nothing about the session.
            { tag: "401 to another user's token", method: "post", status: 401, raw: "", type: json,
              authToken: "tok-earlier", docStatus: 401, responseObject: "", invalidSessions: 0 },
            { tag: "403 JSON to another user's token", method: "put", status: 403, body: { error: "token_revoked" },
              authToken: "tok-earlier", docStatus: 403, responseObject: { error: "token_revoked" },
              invalidSessions: 0 },
            { tag: "401 to no token while signed in", method: "post", status: 401, raw: "", type: json,
              authToken: "", docStatus: 401, responseObject: "", invalidSessions: 0 },
            { tag: "401 to the session's token given", method: "post", status: 401, raw: "", type: json,
              authToken: "tok-answers", docStatus: 401, responseObject: "", invalidSessions: 1 },
            // A caller that judges a refusal itself (it asks whether the
            // session holds) tells the user when it is the session's.
            { tag: "401 to the session's token, the caller judges", method: "post", status: 401, raw: "", type: json,
              judgesRefusal: true, docStatus: 401, responseObject: "", invalidSessions: 0, failureStatus: 401,
              repeat: false },
            { tag: "403 JSON to the session's token given, the caller judges", method: "put", status: 403,
              body: { error: "forbidden" }, authToken: "tok-answers", judgesRefusal: true, docStatus: 403,
              responseObject: { error: "forbidden" }, invalidSessions: 0, failureStatus: 403, repeat: false },
            { tag: "401 from the analytics host", listener: "analytics", method: "post", status: 401, raw: "",
              type: json, docStatus: 401, responseObject: "", invalidSessions: 0 },
            { tag: "401 JSON from the social host", listener: "social", status: 401,
              body: { error: { message: "Invalid token" } }, docStatus: 401,
              responseObject: { error: { message: "Invalid token" } }, invalidSessions: 0 },
            // Answers Qt's own request would take for a broken connection
            // (status 0, no text), with a body or none.
            { tag: "409 JSON", method: "post", status: 409, body: { error: "conflict" }, docStatus: 409,
              responseObject: { error: "conflict" }, headersLine: "'409' : Conflict", failureStatus: 409,
              repeat: false },
            { tag: "409 empty", method: "post", status: 409, raw: "", type: json, docStatus: 409, responseObject: "",
              headersLine: "'409' : Conflict", failureStatus: 409, repeat: false },
            { tag: "410 JSON", status: 410, body: { error: "gone" }, docStatus: 410, responseObject: { error: "gone" },
              headersLine: "'410' : Gone", failureStatus: 410, repeat: false },
            { tag: "410 empty", method: "post", status: 410, raw: "", type: json, docStatus: 410, responseObject: "",
              headersLine: "'410' : Gone", failureStatus: 410, repeat: false },
            // A proxy that wants credentials may let the request through later.
            { tag: "407 JSON", method: "post", status: 407, body: { error: "proxy" }, docStatus: 0, responseObject: "",
              failureStatus: 407, repeat: true },
            { tag: "422 JSON", method: "post", status: 422, body: { error: "invalid", fields: ["title"] },
              docStatus: 422, responseObject: { error: "invalid", fields: ["title"] },
              headersLine: "'422' : Unprocessable Entity", failureStatus: 422, repeat: false },
            // Whether asking again may get another answer.
            { tag: "400 JSON", method: "post", status: 400, body: { error: "bad_request" }, docStatus: 400,
              responseObject: { error: "bad_request" }, failureStatus: 400, repeat: false },
            { tag: "405 JSON", method: "post", status: 405, body: { error: "not_allowed" }, docStatus: 405,
              responseObject: { error: "not_allowed" }, failureStatus: 405, repeat: false },
            { tag: "408 JSON", method: "post", status: 408, body: { error: "timeout" }, docStatus: 408,
              responseObject: { error: "timeout" }, failureStatus: 408, repeat: true },
            { tag: "429 JSON", method: "post", status: 429, body: { error: "slow_down" }, docStatus: 429,
              responseObject: { error: "slow_down" }, failureStatus: 429, repeat: true },
            { tag: "503 JSON", method: "post", status: 503, body: { error: "maintenance" }, docStatus: 503,
              responseObject: { error: "maintenance" }, failureStatus: 503, repeat: true },
            { tag: "500 JSON", status: 500, body: { error: "boom" }, docStatus: 500,
              responseObject: { error: "boom" }, headersLine: "'500' : Internal Server Error",
              failureStatus: 500, repeat: true },
            { tag: "500 text", method: "delete", status: 500, raw: "Internal trouble", type: "text/plain",
              docStatus: 500, responseObject: "Internal trouble", headersLine: "'500' : Internal Server Error" },
            { tag: "malformed JSON, 200", status: 200, raw: "{\"broken\": [1, 2", type: json, docStatus: 200,
              responseObject: "{\"broken\": [1, 2" },
            { tag: "malformed JSON, 422", method: "post", status: 422, raw: "<html>oops</html>",
              type: "application/problem+json", docStatus: 422, responseObject: "<html>oops</html>",
              headersLine: "'422' : Unprocessable Entity" },
            { tag: "connection refused", refused: true, docStatus: 0, responseObject: "", failureStatus: 0,
              repeat: true },
            // The access manager tries a dropped request again a few times: every attempt is dropped.
            { tag: "connection dropped", drop: true, times: 0, docStatus: 0, responseObject: "", failureStatus: 0,
              repeat: true }
        ];
    }

    function test_answer(data) {
        var result = exchange(data);
        var outcome = result.outcome;
        verify(outcome.self === context, "callback runs with this = context");
        compare(invalidSessions.count, data.invalidSessions ? data.invalidSessions : 0);
        if ("success" in data) {
            compare(outcome.kind, "success");
            compare(outcome.value, data.success);
            compare(logged("critical", "APIRequest"), 0, loggedLines());
            return;
        }
        compare(outcome.kind, "error");
        var failure = outcome.value;
        compare(failure.doc.readyState, XMLHttpRequest.DONE);
        compare(failure.doc.status, data.docStatus);
        compare(failure.responseText, failure.doc.responseText);
        compare(failure.responseObject, data.responseObject);
        if (typeof data.responseObject === "string")
            compare(failure.responseText, data.responseObject);
        if ("failureStatus" in data) {
            compare(failure.status, data.failureStatus);
            compare(ApiClient.isWorthRepeating(failure.status), data.repeat);
        }

        compare(logged("critical", "APIRequest error URL: " + result.url), 1, loggedLines());
        compare(logged("critical", "response: " + failure.responseText), 1, loggedLines());
        if (data.docStatus === 401 || data.docStatus === 403)
            compare(logged("critical", "APIRequest " + data.docStatus + " error"), 1, loggedLines());
        compare(logged("critical", "APIRequest answer is not a JSON"), data.notExpected ? 1 : 0, loggedLines());
        if (data.notExpected)
            compare(logged("critical", "APIRequest answer is not a JSON " + data.notExpected + " - URL : " + result.url),
                    1, loggedLines());
        if (data.headersLine)
            compare(logged("critical", "APIRequest error during headers, status " + data.headersLine
                           + " - URL : " + result.url), 1, loggedLines());
    }

    function test_expiredSessionWithoutRootWindow() {
        ApiClient.setRootWindow(null);
        var result = exchange({ status: 401, raw: "", type: "application/json" });
        compare(result.outcome.kind, "error");
        compare(result.outcome.value.doc.status, 401);
        compare(invalidSessions.count, 0);
    }

    function test_secondSendThrows() {
        var calls = 0;
        var since = standin.logPosition();
        var request = new ApiClient.APIRequest();
        request.get(standin.api + "/categories", { expect: "array", success: function () { ++calls; } });
        var thrown = null;
        try {
            request.post(standin.api + "/broadcasts", { data: { broadcast: {} } });
        } catch (e) {
            thrown = e;
        }
        compare(String(thrown), "[QML] exception. You cannot send two requests with the same APIRequest object");
        compare(logged("critical", "You cannot send two requests with the same APIRequest object"), 1);
        tryVerify(function () { return calls > 0; }, watchdogMs);
        wait(20);
        compare(calls, 1);
        var entries = standin.entries(since, "request").filter(function (e) { return e.listener === "api"; });
        compare(entries.length, 1);
        compare(entries[0].method, "GET");
        compare(entries[0].path, "/categories");
    }

    function test_successWithoutCallback() {
        var errors = 0;
        var url = standin.api + "/uuids/new";
        new ApiClient.APIRequest().get(url, { expect: "any", error: function () { ++errors; } });
        tryVerify(function () {
            return logged("debug", "APIRequest was successful but no callback was defined. URL: " + url) === 1;
        }, watchdogMs, loggedLines());
        compare(errors, 0);
    }

    function test_versionNotSet() {
        ApiClient.setAppVersion("");
        var since = standin.logPosition();
        var outcome = send("get", standin.api + "/app", { enableOndeloHeaderOnGet: true });
        compare(logged("critical", "The current version of the app is not set. This should not happen"), 1);
        compare(outcome.kind, "success");
        // The access manager still says which version is talking.
        compare(header(requestEntry(since, "api", "/app"), "X-Ondelo-Version"), "31.5");
    }

    // A service that never answers, or answers too late, ends the request
    // after 30 s as a failure, once; a late answer calls nothing more.
    function test_timeLimit() {
        verify(standin.script({ listener: "api", method: "GET", path: "/answers/hung", hang: true }));
        verify(standin.script({ listener: "api", method: "POST", path: "/answers/late", status: 200,
                                body: { late: true }, delay: 34 }));
        var calls = { hung: [], late: [] };
        var started = Date.now();
        ["hung", "late"].forEach(function (name) {
            new ApiClient.APIRequest()[name === "hung" ? "get" : "post"](standin.api + "/answers/" + name, {
                data: name === "late" ? { probe: 1 } : undefined,
                success: function (output) { calls[name].push({ kind: "success", at: Date.now() - started }); },
                error: function (failure) {
                    calls[name].push({ kind: "error", at: Date.now() - started, failure: failure });
                }
            });
        });
        tryVerify(function () { return calls.hung.length > 0 && calls.late.length > 0; }, 90000, "no callback");
        // Past the moment the late answer would have come.
        wait(Math.max(0, started + 37000 - Date.now()));
        ["hung", "late"].forEach(function (name) {
            compare(calls[name].length, 1, name + ": " + JSON.stringify(calls[name]));
            compare(calls[name][0].kind, "error", name);
            verify(calls[name][0].at >= 29900, name + " gave up after " + calls[name][0].at + " ms");
            compare(calls[name][0].failure.responseText, "");
            // No answer in time: worth asking again.
            compare(calls[name][0].failure.status, 0);
            compare(logged("critical", "APIRequest got no answer within 30000 ms, giving up - URL : "
                           + standin.api + "/answers/" + name), 1, loggedLines());
            compare(logged("critical", "APIRequest error URL: " + standin.api + "/answers/" + name), 1, loggedLines());
        });
    }

    function test_answersInAnyOrder() {
        var order = [];
        verify(standin.script({ listener: "api", method: "GET", path: "/answers/slow", status: 200,
                                body: { which: "slow" }, delay: 5 }));
        verify(standin.script({ listener: "api", method: "GET", path: "/answers/quick", status: 200,
                                body: { which: "quick" } }));
        var record = function (output) { order.push(output.which); };
        new ApiClient.APIRequest().get(standin.api + "/answers/slow", { success: record });
        new ApiClient.APIRequest().get(standin.api + "/answers/quick", { success: record });
        tryVerify(function () { return order.length === 2; }, watchdogMs);
        compare(order, ["quick", "slow"]);
    }

    // Which URLs count as the service's own for an expired session.
    function test_serviceUrl_data() {
        return [
            { tag: "the API host", url: standin.api + "/users/me", own: true },
            { tag: "the login host", url: standin.login + "/oauth/exchange", own: true },
            { tag: "the API host's address on another port", url: "https://127.0.0.1:1/x", own: true },
            { tag: "the organisation domain", url: "https://ondelo.localhost/app", own: true },
            { tag: "a subdomain of it", url: "https://api.ondelo.localhost:8443/app", own: true },
            { tag: "upper-case host", url: "HTTPS://API.ONDELO.LOCALHOST/app", own: true },
            { tag: "a look-alike domain", url: "https://notondelo.localhost/app", own: false },
            { tag: "the domain in the query", url: "http://127.0.0.3:1/me?next=https://ondelo.localhost/", own: false },
            { tag: "the domain as user name", url: "http://ondelo.localhost@127.0.0.2/collect", own: false },
            { tag: "the analytics host", url: standin.analytics, own: false },
            { tag: "a longer address", url: "https://127.0.0.10/app", own: false },
            { tag: "not a URL", url: "ondelo.localhost", own: false }
        ];
    }

    function test_serviceUrl(data) {
        var domain = Qt.application.domain;
        Qt.application.domain = "ondelo.localhost";
        try {
            compare(ApiClient.isServiceUrl(data.url), data.own);
        } finally {
            Qt.application.domain = domain;
        }
    }
}
