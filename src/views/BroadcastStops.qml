import QtQuick 2.12
import "js/tools.js" as Tools
import "js/apiclient.js" as ApiClient

// The stops of broadcasts that the service has not taken yet. A broadcast
// stays live on the service (its mount open) until a stop gets through, so a
// stop is kept until the service answers it: a 2xx, or a 4xx saying it no
// longer knows the broadcast as live. Until then it is posted again with a
// growing delay while the program runs, and kept in the settings for the
// next start, which posts it first. A 401 or 403 may refuse the stop or the
// session: "/app" is asked which. A token the service refused is never sent
// again: the stop waits, kept, for its user's next session. A 4xx that
// asking again cannot change ends it. One lives in the root window for the
// whole run, signed in or not; it also takes the answers to broadcast
// creations, which may come after the go-live control has gone with its
// view.
Item {
    id: keeper

    visible: false
    width: 0
    height: 0

    readonly property string kSettingsKey: "ONDELO_PENDING_BROADCAST_STOPS"
    // Waits before the next attempt, by the number of attempts made; the
    // last one repeats.
    readonly property var kRetryDelaysMs: [5000, 10000, 20000, 40000, 80000, 160000, 300000]
    // Answers that end a stop without a 2xx: the broadcast is unknown, or
    // has ended already.
    readonly property var kFinalStatuses: [404, 409, 410]

    // The refused tokens a stop remembers: each session of its user that
    // ends refused adds one.
    readonly property int kRefusedTokensKept: 4

    // Each: { uid, userId, token, refused, attempts, dueAt (ms), inFlight };
    // `refused` lists the tokens the service refused for it (stored too, so
    // that a next start does not send them either).
    property var stops: []
    property bool loaded: false

    // The go-live control that sent the newest creation. The service may
    // hold an earlier creation for a later one and name the same broadcast
    // in both answers: an answer that finds its own control gone may name
    // the broadcast this one has put on air, or is about to.
    property var newestCreationControl: null

    function currentUserId() {
        if (rootWindow.currentUser)
            return String(rootWindow.currentUser.userId);
        return String(WindowQML.settingsGet("ONDELO_USERID", ""));
    }

    function load() {
        if (loaded)
            return;
        loaded = true;
        var text = String(WindowQML.settingsGet(kSettingsKey, ""));
        if (text === "")
            return;
        var list = [];
        try {
            var stored = JSON.parse(text);
            for (var i = 0; Array.isArray(stored) && i < stored.length; ++i) {
                var entry = stored[i];
                if (entry && typeof entry.uid === "string" && entry.uid !== "")
                    list.push({ uid: entry.uid, userId: String(entry.userId || ""), token: String(entry.token || ""),
                                refused: refusedTokensOf(entry), attempts: 0, dueAt: 0, inFlight: false });
            }
        } catch (e) {
            Tools.logError("The kept broadcast stops could not be read: " + e);
        }
        stops = list;
        Tools.logInfo(list.length + " broadcast stop(s) kept from an earlier run");
    }

    // Entries stored before tokens were marked refused have none.
    function refusedTokensOf(entry) {
        var list = [];
        for (var i = 0; Array.isArray(entry.refused) && i < entry.refused.length; ++i) {
            if (typeof entry.refused[i] === "string" && entry.refused[i] !== "")
                list.push(entry.refused[i]);
        }
        return list;
    }

    function store() {
        var list = [];
        for (var i = 0; i < stops.length; ++i) {
            var entry = { uid: stops[i].uid, userId: stops[i].userId, token: stops[i].token };
            if (stops[i].refused.length > 0)
                entry.refused = stops[i].refused;
            list.push(entry);
        }
        WindowQML.settingsSet(kSettingsKey, list.length > 0 ? JSON.stringify(list) : "");
    }

    function indexOf(uid) {
        for (var i = 0; i < stops.length; ++i) {
            if (stops[i].uid === uid)
                return i;
        }
        return -1;
    }

    function isKept(uid) {
        load();
        return indexOf(String(uid)) >= 0;
    }

    // Posts the kept stops of an earlier run at once.
    function resume() {
        load();
        for (var i = 0; i < stops.length; ++i)
            stops[i].dueAt = 0;
        postDue();
    }

    // Stops the broadcast uid on the service, now and until it is taken.
    // `userId` and `token`, when given, are those of the user the broadcast
    // was made for (the signed-in one's otherwise).
    function keep(uid, userId, token) {
        load();
        uid = String(uid);
        if (Tools.pathSegment(uid) === "") {
            Tools.logError("The broadcast '" + uid + "' cannot be named in a URL: no stop request sent");
            return;
        }
        var index = indexOf(uid);
        if (index < 0) {
            var list = stops;
            list.push({ uid: uid, userId: userId !== undefined ? String(userId) : currentUserId(),
                        token: token !== undefined ? String(token) : ApiClient.currentAuthToken(), refused: [],
                        attempts: 0, dueAt: 0, inFlight: false });
            stops = list;
            store();
            if (tokenFor(list[list.length - 1]) === "")
                Tools.logInfo("The stop of broadcast " + uid + " is kept until a user signs in");
        } else {
            stops[index].dueAt = 0;
        }
        postDue();
    }

    function forget(uid) {
        var index = indexOf(uid);
        if (index < 0)
            return;
        var list = stops;
        list.splice(index, 1);
        stops = list;
        store();
    }

    // The token a stop is posted with: the signed-in user's own when the
    // stop is theirs (it may have been renewed since), else the one the stop
    // was made with. A stop made without one (while no one was signed in)
    // goes with the session of its user, or of anyone when its user is not
    // known. "" when there is none yet, or only one the service refused: the
    // stop waits for its user's next sign-in.
    function tokenFor(stop) {
        var session = ApiClient.currentAuthToken();
        var theirs = stop.userId === currentUserId() || (stop.token === "" && stop.userId === "");
        var token = theirs && session !== "" ? session : stop.token;
        return stop.refused.indexOf(token) >= 0 ? "" : token;
    }

    function postDue() {
        var now = Date.now();
        var waiting = false;
        for (var i = 0; i < stops.length; ++i) {
            if (stops[i].inFlight)
                continue;
            if (stops[i].dueAt > now)
                waiting = true;
            else if (tokenFor(stops[i]) !== "")
                post(stops[i]);
        }
        retryTimer.running = waiting;
    }

    function post(stop) {
        stop.inFlight = true;
        stop.attempts += 1;
        var token = tokenFor(stop);
        var url = settings.apiHost + "/broadcasts/" + Tools.pathSegment(stop.uid) + "/stop";
        Tools.logInfo("Stopping broadcast " + stop.uid + " on the service, attempt " + stop.attempts);
        Tools.logInfo("API call to stop current broadcast on URL : " + url);
        var request = new ApiClient.APIRequest();
        request.post(url, {
            data: { out_of_time: false },
            expect: "any",
            authToken: token,
            judgesRefusal: true,
            success: function (reply) {
                Tools.logInfo("Success callback to STOP a broadcast - We got : " + JSON.stringify(reply));
                keeper.forget(stop.uid);
            },
            error: function (answer) {
                var status = answer.status;
                if (keeper.kFinalStatuses.indexOf(status) >= 0) {
                    Tools.logInfo("The service no longer has broadcast " + stop.uid + " live (status " + status
                                  + "): its stop is done");
                    keeper.forget(stop.uid);
                    return;
                }
                Tools.logError("ERROR callback to STOP a broadcast - We got : " + answer.responseText);
                // What was answered decides what follows: logged as seen.
                Tools.logError("The stop of broadcast " + stop.uid
                               + (status > 0 ? " was answered with status " + status : " got no answer"));
                rootWindow.sendAnalytics("dev_err_tracking", "broadcast_stop", "api_failed");
                if (status === 401 || status === 403) {
                    keeper.judgeRefusal(stop, token, status);
                } else if (!ApiClient.isWorthRepeating(status)) {
                    Tools.logError("The service refuses the stop of broadcast " + stop.uid + " (status " + status
                                   + "): asking again cannot change that, it is not sent again");
                    keeper.forget(stop.uid);
                } else {
                    keeper.retryLater(stop);
                }
            }
        });
    }

    // A 401 or 403 to a stop says nothing yet about its session: the
    // service may refuse this one request. "/app" is asked with the same
    // token, as the start-up's session check asks; the stop stays in flight
    // meanwhile. Without an answer nothing is decided: the stop is tried
    // again on its schedule.
    function judgeRefusal(stop, token, status) {
        Tools.logInfo("The stop of broadcast " + stop.uid + " was refused (status " + status
                      + "): asking whether its session still holds");
        var request = new ApiClient.APIRequest();
        request.get(settings.apiHost + "/app", {
            enableOndeloHeaderOnGet: true,
            authToken: token,
            judgesRefusal: true,
            success: function (reply) {
                if (reply.authenticated === true)
                    keeper.refusedWhileSessionHolds(stop, status);
                else
                    keeper.refuseToken(stop, token, status);
            },
            error: function (answer) {
                if (answer.status === 401 || answer.status === 403) {
                    keeper.refuseToken(stop, token, status);
                } else {
                    Tools.logError("Whether the session of the stop of broadcast " + stop.uid
                                   + " still holds is not known (status " + answer.status + ")");
                    keeper.retryLater(stop);
                }
            }
        });
    }

    // The session holds: a 401 may pass next time, a 403 is the service
    // refusing this stop, which asking again cannot change.
    function refusedWhileSessionHolds(stop, status) {
        if (status === 401) {
            Tools.logError("The stop of broadcast " + stop.uid + " was refused (status 401) while its session holds");
            retryLater(stop);
            return;
        }
        stop.inFlight = false;
        Tools.logError("The service refuses the stop of broadcast " + stop.uid + " (status " + status
                       + ") while its session holds: it is not sent again");
        forget(stop.uid);
    }

    // A refused token (revoked: its user signed out, or the session has
    // expired) is not taken again, whoever sends it: the stop stays kept and
    // goes with its user's next session token, as soon as there is one. When
    // it is the session's own, the user is told (the root window does so
    // once per session).
    function refuseToken(stop, token, status) {
        stop.inFlight = false;
        if (indexOf(stop.uid) < 0)
            return;
        if (stop.refused.indexOf(token) < 0) {
            stop.refused.push(token);
            // The oldest go first, but never the token the stop was kept
            // with: forgotten, it would be sent again.
            while (stop.refused.length > kRefusedTokensKept) {
                var oldest = stop.refused[0] === stop.token ? 1 : 0;
                stop.refused.splice(oldest, 1);
            }
        }
        stop.dueAt = 0;
        store();
        Tools.logError("The service refused the token of the stop of broadcast " + stop.uid + " (status " + status
                       + "): it is kept for its user's next sign-in");
        if (token !== "" && token === ApiClient.currentAuthToken())
            rootWindow.invalidSession();
        postDue();
    }

    // A token refused before that a sign-in hands out again is that
    // sign-in's token: the service has just taken it.
    function takeSessionToken() {
        var session = ApiClient.currentAuthToken();
        var changed = false;
        for (var i = 0; session !== "" && i < stops.length; ++i) {
            var at = stops[i].refused.indexOf(session);
            if (at >= 0) {
                stops[i].refused.splice(at, 1);
                changed = true;
            }
        }
        if (changed)
            store();
    }

    function retryLater(stop) {
        stop.inFlight = false;
        if (indexOf(stop.uid) < 0)
            return;
        var delay = kRetryDelaysMs[Math.min(stop.attempts, kRetryDelaysMs.length) - 1];
        stop.dueAt = Date.now() + delay;
        Tools.logInfo("The stop of broadcast " + stop.uid + " is kept; next attempt in " + delay / 1000 + " s");
        retryTimer.running = true;
    }

    // Sends the creation of a broadcast for the go-live control `control`
    // and takes its answer here: a sign-out unloads the control with its
    // view, the keeper stays. An answer, in time or late, that finds its
    // control gone or its user signed out puts nothing on air: the broadcast
    // it names is stopped on the service with the token the creation went
    // with (kept for its user's next sign-in if that token is refused).
    function sendCreation(control, url, body) {
        newestCreationControl = control;
        var creation = { control: control, userId: currentUserId(), token: ApiClient.currentAuthToken() };
        var request = new ApiClient.APIRequest();
        request.post(url, {
            data: body,
            // Given up at the time limit, the creation may still have been
            // made.
            lateAnswer: function (reply) {
                keeper.takeLateCreation(creation, reply);
            },
            success: function (reply) {
                keeper.takeCreation(creation, reply);
            },
            error: function (answer) {
                if (keeper.isAwaited(creation))
                    creation.control.creationFailed(answer);
                else
                    Tools.logInfo("A broadcast creation failed after its go-live control had gone");
            }
        });
    }

    // A control that has gone reads false (or nothing, once deleted).
    function isAwaited(creation) {
        var signedIn = rootWindow.currentUser ? String(rootWindow.currentUser.userId) : "";
        return creation.control.awaitsAnswers === true && signedIn === creation.userId;
    }

    // "" when the reply names no broadcast made.
    function createdUid(reply) {
        if (reply === null || typeof reply !== "object" || reply.success === false || reply.id === undefined
                || reply.id === null)
            return "";
        return String(reply.id);
    }

    function takeCreation(creation, reply) {
        if (isAwaited(creation)) {
            creation.control.creationAnswered(reply);
            return;
        }
        var uid = createdUid(reply);
        if (uid !== "")
            stopOrphanedCreation({ uid: uid, userId: creation.userId, token: creation.token });
    }

    function takeLateCreation(creation, reply) {
        var uid = createdUid(reply);
        if (uid === "")
            return;
        var created = { uid: uid, userId: creation.userId, token: creation.token };
        if (isAwaited(creation))
            creation.control.lateCreationAnswered(created);
        else
            stopOrphanedCreation(created);
    }

    function stopOrphanedCreation(created) {
        // A control of the same user that is still there decides, as for
        // its own late answers: held while its creation is in flight, never
        // stopped when it is the broadcast on air.
        var newest = newestCreationControl;
        if (newest && isAwaited({ control: newest, userId: created.userId })) {
            newest.lateCreationAnswered(created);
            return;
        }
        Tools.logInfo("The broadcast " + created.uid + " was answered after its go-live control had gone or its user "
                      + "signed out: it is stopped on the service");
        keep(created.uid, created.userId, created.token);
    }

    // A stop kept without a token waits for a user to sign in: the window
    // is initialized once the user's id and token are known.
    Connections {
        target: rootWindow
        function onInitialized() {
            if (!rootWindow.isLoggedIn)
                return;
            keeper.load();
            keeper.takeSessionToken();
            keeper.postDue();
        }
    }

    Timer {
        id: retryTimer
        interval: 1000
        repeat: true
        onTriggered: keeper.postDue()
    }
}
