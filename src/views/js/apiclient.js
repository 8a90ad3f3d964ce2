.pragma library
.import "tools.js" as Tools

// The one way the scene talks HTTP: web API, web site, push-hub look-up and
// the outside services. Requests go through the engine's access manager,
// which stamps the version, user-agent and platform headers on every one of
// them; what this library decides is the body, "Content-Type" and whether
// "Authorization" goes along.

var kReuseMessage = "You cannot send two requests with the same APIRequest object";

// Every request ends within this time: a service that accepts and never
// answers must not hold its caller (the go-live button among them) for the
// rest of the session. Ending it is an ordinary failure for the caller.
var kTimeLimitMs = 30000;
// How long a request whose caller wants its late answer (`lateAnswer`) is
// still read after the time limit.
var kLateAnswerLimitMs = 600000;

var authToken = "";
var appVersion = "";
var rootWindow = null;

function setAuthToken(token) {
    authToken = (token === undefined || token === null) ? "" : String(token);
}

function currentAuthToken() {
    return authToken;
}

function setAppVersion(version) {
    appVersion = (version === undefined || version === null) ? "" : String(version);
}

function setRootWindow(window) {
    rootWindow = window ? window : null;
}

// Lower-case host of an absolute URL ("" when there is none), without
// credentials, port or brackets.
function hostOf(url) {
    var match = /^[a-z][a-z0-9+.\-]*:\/\/(?:[^@\/?#]*@)?(\[[^\]]*\]|[^:\/?#]*)/i.exec(String(url));
    if (!match)
        return "";
    return match[1].replace(/^\[|\]$/g, "").toLowerCase();
}

// The service's own hosts: the organisation domain (and its subdomains) and
// the hosts of the web API and the web site. A build on loopback addresses has
// no host under the organisation domain, hence the two hosts.
function serviceDomains() {
    var domains = [];
    var domain = Qt.application.domain ? String(Qt.application.domain).toLowerCase() : "";
    if (domain !== "")
        domains.push(domain);
    var settings = rootWindow && rootWindow.settings ? rootWindow.settings : null;
    if (settings) {
        var hosts = [hostOf(settings.apiHost), hostOf(settings.loginHost)];
        for (var i = 0; i < hosts.length; ++i) {
            if (hosts[i] !== "" && domains.indexOf(hosts[i]) < 0)
                domains.push(hosts[i]);
        }
    }
    return domains;
}

// Whether a refused token on this URL means the user's session is gone: only
// the service's own hosts say so, never an outside one (analytics, social
// network), even when the service's name appears elsewhere in the URL.
function isServiceUrl(url) {
    var host = hostOf(url);
    if (host === "")
        return false;
    var domains = serviceDomains();
    for (var i = 0; i < domains.length; ++i) {
        var domain = domains[i];
        if (host === domain)
            return true;
        if (host.length > domain.length && host.substr(host.length - domain.length - 1) === "." + domain)
            return true;
    }
    return false;
}

// One timer per request in flight, made from one component.
var timerFactory = null;

function startTimer(intervalMs, onTimeout) {
    if (timerFactory === null)
        timerFactory = Qt.createQmlObject("import QtQml 2.12; QtObject { property Component timer: Component { Timer {} } }",
                                          Qt.application, "apiclient.js");
    var timer = timerFactory.timer.createObject(Qt.application, { interval: intervalMs, repeat: false });
    timer.triggered.connect(onTimeout);
    timer.start();
    return timer;
}

// What a successful answer must be for the caller: "object" (the default: a
// JSON object), "array" (a JSON array) or "any" (whatever came, an empty
// body or text included). A proxy's or a maintenance page's 200 is then a
// failure, never an answer without the fields the caller looks for.
function matchesExpectation(value, expect) {
    if (expect === "any")
        return true;
    if (expect === "array")
        return Array.isArray(value);
    return value !== null && typeof value === "object" && !Array.isArray(value);
}

function bodyOf(data) {
    if (data === undefined || data === null)
        return "";
    if (typeof data === "object")
        return JSON.stringify(data);
    return String(data);
}

function APIRequest() {
    this._xhr = null;
    this._options = null;
    this._receivedHeaders = false;
    this._receivedErrorResponse = false;
    this._performedRequest = false;
    this._authenticated = false;
    this._finished = false;
    this._awaitingLateAnswer = false;
    this._timer = null;
    // The status the answer's headers gave: Qt's request reads 0 at the end
    // for some answers it takes as errors (a 407).
    this._status = 0;
    // The token the request speaks with: the session's, or the one its
    // caller gave.
    this._token = "";
}

APIRequest.prototype.get = function (url, options) {
    this._send("get", url, options);
};

APIRequest.prototype.post = function (url, options) {
    this._authenticated = true;
    this._send("post", url, options);
};

APIRequest.prototype.put = function (url, options) {
    this._authenticated = true;
    this._send("put", url, options);
};

APIRequest.prototype["delete"] = function (url, options) {
    this._authenticated = true;
    this._send("delete", url, options);
};

// `options.authToken`, when given, is sent instead of the signed-in user's
// token: a request kept for a user who has since signed out still speaks
// for that user.
APIRequest.prototype._setOndeloHeaders = function (xhr) {
    xhr.setRequestHeader("X-Ondelo-Version", appVersion);
    if (this._token !== "")
        xhr.setRequestHeader("Authorization", "OAuth " + this._token);
};

APIRequest.prototype._send = function (method, url, options) {
    if (this._performedRequest) {
        Tools.logError(kReuseMessage);
        throw "[QML] exception. " + kReuseMessage;
    }
    if (appVersion === "")
        Tools.logError("The current version of the app is not set. This should not happen");

    options = options ? options : {};
    options.url = url;
    options.method = method;
    this._options = options;
    this._token = typeof options.authToken === "string" ? options.authToken : authToken;

    var body = bodyOf(options.data);
    var xhr = new XMLHttpRequest();
    this._xhr = xhr;
    var self = this;
    xhr.onreadystatechange = function () {
        self._handleStateChange();
    };
    xhr.open(method.toUpperCase(), url, true);

    // Qt's request computes "Content-Length" itself (a script may not set it),
    // adds ";charset=UTF-8" to the type of a POST or PUT, and leaves the body
    // of a GET or DELETE off the wire.
    if (this._authenticated || body !== "") {
        xhr.setRequestHeader("Content-Type", "application/json");
        if (!options.disableOndeloExtraHeader)
            this._setOndeloHeaders(xhr);
        xhr.send(body);
    } else {
        if (options.enableOndeloHeaderOnGet)
            this._setOndeloHeaders(xhr);
        xhr.send();
    }
    // Unless the answer came at once (a local file).
    if (!this._finished) {
        this._timer = startTimer(kTimeLimitMs, function () {
            self._handleTimeLimit();
        });
    }
    this._performedRequest = true;
};

APIRequest.prototype._handleStateChange = function () {
    var xhr = this._xhr;
    if (this._awaitingLateAnswer) {
        if (xhr.readyState === XMLHttpRequest.DONE)
            this._handleLateAnswer();
        return;
    }
    if (this._finished)
        return;
    // Qt reports some error answers (a 401 or 403 without a body) without
    // passing through HEADERS_RECEIVED: their status is first seen later.
    if (!this._receivedHeaders && xhr.readyState >= XMLHttpRequest.HEADERS_RECEIVED && xhr.status > 0)
        this._handleHeaders();
    if (xhr.readyState === XMLHttpRequest.DONE) {
        this._finished = true;
        this._stopTimer();
        this._handleDone();
    }
};

APIRequest.prototype._stopTimer = function () {
    if (this._timer === null)
        return;
    this._timer.stop();
    this._timer.destroy();
    this._timer = null;
};

// No answer within the limit: the request fails like one that lost its
// connection. It is ended then, unless its caller asked for a late answer
// (`lateAnswer(output)`: what a request that changes something on the
// service made there may have to be undone), which is still read for a while.
APIRequest.prototype._handleTimeLimit = function () {
    if (this._finished)
        return;
    this._finished = true;
    this._stopTimer();
    Tools.logError("APIRequest got no answer within " + kTimeLimitMs + " ms, giving up - URL : " + this._options.url);
    if (typeof this._options.lateAnswer === "function") {
        var self = this;
        this._awaitingLateAnswer = true;
        this._timer = startTimer(kLateAnswerLimitMs, function () {
            self._awaitingLateAnswer = false;
            self._stopTimer();
            Tools.logError("APIRequest got no late answer either, ending it - URL : " + self._options.url);
            self._xhr.abort();
        });
    } else {
        this._xhr.abort();
    }
    this._fail("", 0);
};

APIRequest.prototype._handleLateAnswer = function () {
    var options = this._options;
    var xhr = this._xhr;
    this._awaitingLateAnswer = false;
    this._stopTimer();
    var answer = this._extract();
    var status = xhr.status;
    if (status >= 200 && status <= 299 && !answer.malformed
            && matchesExpectation(answer.value, options.expect ? options.expect : "object")) {
        Tools.logInfo("APIRequest answered after the time limit - URL : " + options.url);
        options.lateAnswer.call(options.context, answer.value);
        return;
    }
    Tools.logError("APIRequest failed after the time limit, status " + status + " - URL : " + options.url);
};

APIRequest.prototype._handleHeaders = function () {
    var xhr = this._xhr;
    var url = this._options.url;
    var status = xhr.status;
    this._receivedHeaders = true;
    this._status = status;
    if (status === 401 || status === 403) {
        Tools.logError("APIRequest", status, "error");
        // Only a refusal of the session's own token says the session is
        // gone: one a request kept for an earlier user (or a session since
        // ended) carried is no news about the user signed in now. A caller
        // that judges the refusal itself (`judgesRefusal`: the service may
        // refuse the request, not the session) tells the user when it is.
        if (rootWindow && isServiceUrl(url) && this._token === authToken && !this._options.judgesRefusal)
            rootWindow.invalidSession();
        this._receivedErrorResponse = true;
    } else if (status > 299) {
        this._receivedErrorResponse = true;
        Tools.logError("APIRequest error during headers, status '" + status + "' : " + xhr.statusText
                       + " - URL : " + url);
    }
};

// The answer as callers see it: parsed when the server says it is JSON,
// otherwise the text unchanged. `malformed` marks JSON that does not parse.
APIRequest.prototype._extract = function () {
    var xhr = this._xhr;
    var text = xhr.responseText ? xhr.responseText : "";
    var type = xhr.getResponseHeader("Content-Type");
    if (text !== "" && type && /json/i.test(type)) {
        try {
            return { value: JSON.parse(text), malformed: false };
        } catch (e) {
            Tools.logError("APIRequest answer is not valid JSON (" + e + ") - URL : " + this._options.url);
            return { value: text, malformed: true };
        }
    }
    return { value: text, malformed: false };
};

APIRequest.prototype._handleDone = function () {
    var options = this._options;
    var answer = this._extract();
    if (this._receivedHeaders && !this._receivedErrorResponse && !answer.malformed) {
        var expect = options.expect ? options.expect : "object";
        if (matchesExpectation(answer.value, expect)) {
            if (typeof options.success === "function")
                options.success.call(options.context, answer.value);
            else
                Tools.logInfo("APIRequest was successful but no callback was defined. URL: " + options.url);
            return;
        }
        Tools.logError("APIRequest answer is not a JSON " + (expect === "array" ? "array" : "object")
                       + " - URL : " + options.url);
    }
    this._fail(answer.value, this._xhr.status > 0 ? this._xhr.status : this._status);
};

// `status` goes to the caller with the failure: the answer's HTTP status, 0
// when there was none (no connection, no answer in time).
APIRequest.prototype._fail = function (responseObject, status) {
    var options = this._options;
    // Logged before the caller's handler runs, so a handler that throws
    // cannot hide the failure from the log.
    var xhr = this._xhr;
    var text = xhr.responseText ? xhr.responseText : "";
    Tools.logError("APIRequest error URL: " + options.url);
    Tools.logError("response: " + text);
    if (typeof options.error === "function")
        options.error.call(options.context, { doc: xhr, responseText: text, responseObject: responseObject,
                                              status: status });
};

// Whether asking again may get another answer than a failure with this
// status: no answer (0), a proxy that wants credentials (407: it may let the
// request through later), a time-out (408), too many requests (429) or a
// server error may pass; any other 4xx says the request itself is refused.
function isWorthRepeating(status) {
    if (status === 407 || status === 408 || status === 429)
        return true;
    return !(status >= 400 && status <= 499);
}
