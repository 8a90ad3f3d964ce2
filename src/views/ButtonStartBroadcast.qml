import QtQuick 2.12
import "js/tools.js" as Tools

// The go-live control: creates the broadcast on the web API, hands the
// server to the engine, stops it, and offers a broadcast left live by an
// earlier run again. It draws nothing; the go-live button drives it through
// toggle() and stop(). The broadcast-details panel gives it its title field
// and category list.
Item {
    id: control

    property var titleInput: null
    property var categoryList: null

    property bool broadcastIsStarting: false
    property bool forceStopped: false
    property string forceStoppedAlertTitle: ""
    property string forceStoppedAlertMessage: ""
    property string forceStoppedButtonText: ""

    readonly property int kDefaultCategory: 36
    readonly property int kMaximumTitleLength: 100
    readonly property int kEventLookAheadSeconds: 600

    // The broadcast whose stop was posted to the service: each one is
    // stopped there once, however many ways lead to its end.
    property string stoppedOnServiceUid: ""

    // Set while a failed first connection is being wound down, so that the
    // engine's stop report shows neither the off-air message nor the publish
    // prompt. A broadcast handed over since makes a late report of that stop
    // one for another broadcast, which is ignored anyway.
    property bool stoppingAfterFailure: false

    // Broadcasts named by creations answered late while another creation
    // was in flight, each { uid, userId, token }: the one in flight may go
    // on air with the same broadcast (the service held the first creation
    // for it), so they wait for its answer before they are stopped.
    property var lateCreationsHeld: []

    // False once the view that holds the control is going: a creation
    // answered after that finds no one here to put it on air (see the
    // keeper of stops).
    property bool awaitsAnswers: true

    signal toggle()
    signal stop()

    Component.onDestruction: {
        awaitsAnswers = false;
        // Nothing goes on air any more that they would have to wait for.
        releaseLateCreations();
    }

    visible: false
    width: 0
    height: 0

    // On air (rootWindow.isOnAir) from the moment the engine is handed a
    // broadcast until it reports the stop; only before that does a press
    // start one.
    onToggle: {
        if (rootWindow.isOnAir)
            stopBroadcastConfirm();
        else
            startBroadcast();
    }
    onStop: {
        if (rootWindow.isOnAir)
            stopBroadcastConfirm();
    }

    function titleFieldText() {
        return titleInput ? String(titleInput.text) : "";
    }

    // The title of the user's event that runs now or starts within the
    // look-ahead, "" when none.
    function eventTitle(threshold) {
        var user = rootWindow.currentUser;
        if (!user || !user.events)
            return "";
        var events = user.events;
        if (typeof events.getCurrentOrSoonToStartTitle === "function")
            return String(events.getCurrentOrSoonToStartTitle(threshold));
        var now = Date.now() / 1000;
        for (var i = 0; i < events.count; ++i) {
            var event = events.get(i);
            if (Number(event.starts_at_timestamp) - threshold <= now && now < Number(event.ends_at_timestamp))
                return event.title ? String(event.title) : "";
        }
        return "";
    }

    function currentCategoryId() {
        var id = categoryList ? Number(categoryList.getCurrentCategory()) : -1;
        return isFinite(id) && id >= 0 ? id : kDefaultCategory;
    }

    function categoryName(id) {
        return categoryList ? String(categoryList.getCategoryName(id)) : "Eclectic";
    }

    function startBroadcast() {
        var title = titleFieldText();
        if (title === "")
            title = eventTitle(kEventLookAheadSeconds);
        if (title === "")
            title = settings.defaultTitle;
        if (title.length > kMaximumTitleLength) {
            rootWindow.createModal({
                textMain: "Your broadcast title is too long",
                textDetails: "The current broadcast title exceeds 100 characters. Please use a shorter title before going live.",
                buttonsInfo: [{ text: "Got it" }]
            }, {});
            return;
        }
        if (broadcastIsStarting) {
            Tools.logInfo("Double click on broadcast button detected. Ignoring this click.");
            return;
        }
        var body = { broadcast: { title: title, category_id: currentCategoryId(), protocol: 'icecast', test: 'false' } };
        rootWindow.sendAnalytics("broadcast", "start", "attempted");
        Tools.logInfo("API call to start broadcast with data : " + JSON.stringify(body));
        broadcastIsStarting = true;
        // The keeper of stops takes the answer: it outlives this control,
        // which a sign-out unloads with its view while the creation may
        // still be unanswered.
        rootWindow.broadcastStops.sendCreation(control, settings.apiHost + "/broadcasts", body);
    }

    function creationAnswered(reply) {
        broadcastIsStarting = false;
        Tools.logInfo("Success callback to start a broadcast - We got : " + JSON.stringify(reply));
        handleBroadcastCreated(reply);
        releaseLateCreations();
    }

    function creationFailed(answer) {
        broadcastIsStarting = false;
        handleBroadcastRefused(answer);
        releaseLateCreations();
    }

    // Given up at the time limit, the creation was made after all: the
    // broadcast it names goes nowhere near the air and is stopped on the
    // service, with the token the creation went with.
    function lateCreationAnswered(created) {
        if (broadcastIsStarting && created.uid !== rootWindow.currentBroadcastUid) {
            Tools.logInfo("The broadcast " + created.uid + " was created after its request had been given "
                          + "up: held until the creation in flight is answered");
            lateCreationsHeld.push(created);
            return;
        }
        stopLateCreation(created);
    }

    // A broadcast named by a creation answered late goes nowhere near the
    // air and is stopped on the service, unless it is the one on air: the
    // service may name the broadcast a later try put on air (it held the
    // first creation for it), and that one goes on.
    function stopLateCreation(created) {
        if (created.uid === rootWindow.currentBroadcastUid) {
            Tools.logInfo("The broadcast " + created.uid + " a creation answered after its request had been "
                          + "given up names is the one on air: nothing is stopped");
            return;
        }
        Tools.logInfo("The broadcast " + created.uid + " was created after its request had been given up: "
                      + "it is stopped on the service");
        rootWindow.broadcastStops.keep(created.uid, created.userId, created.token);
    }

    // Once the creation in flight is answered, whatever it put on air.
    function releaseLateCreations() {
        var held = lateCreationsHeld;
        lateCreationsHeld = [];
        for (var i = 0; i < held.length; ++i)
            stopLateCreation(held[i]);
    }

    function handleBroadcastCreated(reply) {
        if (reply !== null && typeof reply === "object" && reply.success === false) {
            Tools.logInfo("Server broadcast response reporting failure: ABORTING BROADCAST");
            return;
        }
        if (reply === null || typeof reply !== "object" || reply.id === undefined || reply.id === null
                || !reply.server || typeof reply.server !== "object") {
            // Nothing to go live with: treated as the server error it is.
            handleBroadcastRefused({ responseText: JSON.stringify(reply), responseObject: reply });
            return;
        }
        var uid = String(reply.id);
        if (!WindowQML.isServiceId(uid)) {
            // The id would name the recording and the record: nothing is
            // started or written for it. The service did create a broadcast,
            // which is stopped there as a failed start is.
            Tools.logError("The broadcast id '" + uid + "' is not one the service hands out: ABORTING BROADCAST");
            stopOnService(uid);
            handleBroadcastRefused({ responseText: JSON.stringify(reply), responseObject: reply });
            return;
        }
        var server = reply.server;
        if (server.encoder_type !== undefined && server.encoder_type !== null)
            settings.encoderType = String(server.encoder_type);
        // The engine gets type and options once, from the quality logic,
        // before it is told where to go; a fixed encoder of the account
        // applies even when the reply brings no options.
        if (server.encoder_options !== undefined && server.encoder_options !== null)
            settings.encoderOptions = server.encoder_options;
        if ((server.encoder_options !== undefined && server.encoder_options !== null)
                || (rootWindow.encoderSettings && rootWindow.encoderSettings.staticMode))
            rootWindow.updateEncoderOptions();
        var name = categoryName(reply.category_id);
        var title = reply.title !== undefined && reply.title !== null ? String(reply.title) : "";
        WindowQML.startBroadcast(uid, title, name, String(server.host), Number(server.port), String(server.mount));
        WindowQML.beginProtectedSession();
        stoppedOnServiceUid = "";
        stoppingAfterFailure = false;
        // Held here for the stop, not looked up in the database then: the
        // record may not have been written yet (see the recordings manager).
        rootWindow.currentBroadcastUid = uid;
        rootWindow.currentBroadcastTitle = titleFieldText();
    }

    function handleBroadcastRefused(answer) {
        rootWindow.startBroadcastingFailed();
        var parsed = answer && answer.responseObject !== null && typeof answer.responseObject === "object";
        if (parsed)
            Tools.logError("Error callback parsed response : " + JSON.stringify(answer.responseObject));
        else
            Tools.logError("Error callback raw response : " + (answer ? answer.responseText : ""));
        var error = parsed ? answer.responseObject.error : null;
        if (error && typeof error === "object" && error.type === "broadcast_notice") {
            showNotice(error);
            return;
        }
        rootWindow.sendAnalytics("dev_err_tracking", "broadcast_start", "api_failed");
        rootWindow.createModalError("Something went wrong",
                                    "A network or server error occurred. You should double-check your internet connection, and make sure your firewall settings are appropriate.");
    }

    function showNotice(error) {
        var actions = error.actions && typeof error.actions === "object" ? error.actions : {};
        var texts = Array.isArray(actions.buttons) ? actions.buttons : [];
        var urls = Array.isArray(actions.urls) ? actions.urls : [];
        var buttons = [];
        for (var i = 0; i < texts.length; ++i)
            buttons.push({ text: String(texts[i]) });
        var params = {
            textMain: error.title ? String(error.title) : "",
            textDetails: error.message ? String(error.message) : ""
        };
        // A notice without buttons keeps the dialog's own "Ok".
        if (buttons.length > 0)
            params.buttonsInfo = buttons;
        // The server's links go through the window object, which opens web
        // and mail links only.
        rootWindow.createModal(params, {
            clicked: function (pressedButton) {
                if (pressedButton >= 0 && pressedButton < urls.length && urls[pressedButton])
                    WindowQML.openURLInBrowser(String(urls[pressedButton]));
            }
        });
    }

    function handleBroadcastAttempted(success) {
        rootWindow.isBroadcasting = success;
        if (success) {
            rootWindow.sendAnalytics("broadcast", "start", "success");
            return;
        }
        // The first connection failed. The engine would stay on (encoding,
        // recording, the record live) and the service would keep the
        // broadcast live: wind it all down before asking, so that "Try
        // again" starts from nothing. The engine is stopped even when no
        // broadcast is held: whatever it is on air with must end.
        var uid = rootWindow.currentBroadcastUid;
        rootWindow.currentBroadcastUid = "";
        rootWindow.currentBroadcastTitle = "";
        stoppingAfterFailure = true;
        WindowQML.stopBroadcast();
        if (uid !== "") {
            WindowQML.markAllBroadcastsAsFinished();
            stopOnService(uid);
        }
        WindowQML.endProtectedSession();
        rootWindow.sendAnalytics("broadcast", "start", "failed");
        rootWindow.createModal({
            textMain: "Connection failed.",
            textDetails: "Could not connect to the streaming server. This could be caused by the connection being down, or anti-virus or firewall software blocking Ondelo.",
            buttonsInfo: [{ text: "Try again" }, { text: "Cancel" }]
        }, {
            clicked: function (pressedButton) {
                if (pressedButton === 0)
                    control.startBroadcast();
            }
        });
    }

    function stopBroadcastConfirm() {
        rootWindow.sendAnalytics("broadcast", "stop", "dialog_shown");
        rootWindow.createModal({
            textMain: "Stop broadcast?",
            textDetails: "Are you sure you want to stop this broadcast?",
            buttonsInfo: [{ text: "Yes" }, { text: "No" }]
        }, {
            clicked: function (pressedButton) {
                if (pressedButton === 0)
                    control.stopBroadcast(false);
                else
                    rootWindow.sendAnalytics("broadcast", "stop", "cancelled");
            }
        });
    }

    // The broadcast on air is the one held since its start; a live record
    // stands in only when none is held (its record may never have been
    // written). "" when there is none.
    function onAirBroadcastUid() {
        if (rootWindow.currentBroadcastUid !== "")
            return rootWindow.currentBroadcastUid;
        var record = WindowQML.findCurrentLiveBroadcast();
        return record && record.uid !== undefined && record.uid !== null ? String(record.uid) : "";
    }

    function stopBroadcast(isForced) {
        rootWindow.sendAnalytics("broadcast", "stop", isForced ? "forced" : "confirmed");
        Tools.logInfo("Stop broadcast");
        var uid = onAirBroadcastUid();
        if (uid !== "") {
            WindowQML.markAllBroadcastsAsFinished();
            stopOnService(uid);
        }
        WindowQML.stopBroadcast();
        WindowQML.endProtectedSession();
    }

    function stopOnService(uid) {
        if (uid !== "" && uid === stoppedOnServiceUid) {
            Tools.logInfo("The broadcast " + uid + " was already stopped on the service");
            return;
        }
        stoppedOnServiceUid = uid;
        stopBroadcastOnApi(uid);
    }

    // Kept by the root window until the service takes it (retried, and
    // across a restart): a stop that does not get through would leave the
    // broadcast live there for good.
    function stopBroadcastOnApi(broadcastId) {
        rootWindow.broadcastStops.keep(String(broadcastId));
    }

    // `stoppedUid` is the broadcast the engine stopped. A stop that took long
    // (a recorder slow to close its file) may be reported after the next
    // broadcast was handed over: that one goes on.
    function handleBroadcastStopped(stoppedUid) {
        var uid = rootWindow.currentBroadcastUid;
        if (uid !== "" && String(stoppedUid) !== uid) {
            Tools.logInfo("Received broadcastStopped() signal for broadcast " + stoppedUid + ", not for " + uid
                          + " on air: ignored");
            return;
        }
        Tools.logInfo("Received broadcastStopped() signal. Updating the UI");
        rootWindow.isBroadcasting = false;
        rootWindow.currentBroadcastUid = "";
        rootWindow.currentBroadcastTitle = "";
        if (stoppingAfterFailure) {
            // The failure dialog already speaks for this stop.
            stoppingAfterFailure = false;
            return;
        }
        rootWindow.displayStatusMessage("info", "You are now off-air", true);
        var hasRecording = uid !== "" && WindowQML.broadcastHasRecording(uid);
        if (hasRecording)
            rootWindow.insertZavoriviItem(uid);
        if (forceStopped) {
            rootWindow.createModal({
                textMain: forceStoppedAlertTitle,
                textDetails: forceStoppedAlertMessage,
                buttonsInfo: [{ text: forceStoppedButtonText }]
            }, {
                clicked: function () {
                    if (hasRecording)
                        control.showPublishPrompt();
                }
            });
        } else if (hasRecording) {
            showPublishPrompt();
        }
        forceStopped = false;
        forceStoppedAlertTitle = "";
        forceStoppedAlertMessage = "";
        forceStoppedButtonText = "";
    }

    function showPublishPrompt() {
        rootWindow.sendAnalytics("broadcast", "publish", "dialog_shown");
        rootWindow.createModal({
            textMain: "Go to your recording",
            textDetails: "Your broadcast has been saved locally. Would you like to view it now?",
            buttonsInfo: [{ text: "Yes" }, { text: "No" }]
        }, {
            clicked: function (pressedButton) {
                if (pressedButton !== 0)
                    return;
                rootWindow.showZavorivi();
                if (rootWindow.windowZavorivi && typeof rootWindow.windowZavorivi.selectNewestBroadcast === "function")
                    rootWindow.windowZavorivi.selectNewestBroadcast();
                rootWindow.sendAnalytics("broadcast", "publish", "confirmed");
            }
        });
    }

    function handleHasRecoverableBroadcast(broadcastInfo) {
        var uid = broadcastInfo && broadcastInfo.uid !== undefined && broadcastInfo.uid !== null
                ? String(broadcastInfo.uid) : "";
        if (uid !== "" && rootWindow.broadcastStops.isKept(uid)) {
            // Its stop is on its way to the service: nothing to continue.
            Tools.logInfo("The broadcast " + uid + " left live is being stopped on the service: not offered again");
            WindowQML.markAllBroadcastsAsFinished();
            return;
        }
        rootWindow.sendAnalytics("broadcast", "recover", "dialog_shown");
        rootWindow.createModal({
            textMain: "Recover live broadcast?",
            textDetails: "Oh no. A broadcast ended unexpectedly before the app closed.\nDo you want to continue this broadcast?",
            buttonsInfo: [{ text: "Continue" }, { text: "Discard" }]
        }, {
            clicked: function (pressedButton) {
                Tools.logInfo("handleHasRecoverableBroadcast: broadcastInfo was " + JSON.stringify(broadcastInfo));
                control.recover(broadcastInfo, pressedButton);
            }
        });
    }

    function recover(info, pressedButton) {
        var uid = String(info.uid);
        if (pressedButton === 0) {
            rootWindow.sendAnalytics("broadcast", "recover", "continued");
            rootWindow.updateEncoderOptions();
            WindowQML.startBroadcastExtraParams(uid, String(info.title), String(info.category_name), String(info.host),
                                                Number(info.port), String(info.mount), Number(info.bitrate),
                                                Number(info.quality));
            WindowQML.beginProtectedSession();
            stoppedOnServiceUid = "";
            stoppingAfterFailure = false;
            rootWindow.currentBroadcastUid = uid;
            rootWindow.currentBroadcastTitle = info.title === undefined || info.title === null ? "" : String(info.title);
            if (titleInput)
                titleInput.text = rootWindow.currentBroadcastTitle;
        } else if (pressedButton === 1) {
            WindowQML.markAllBroadcastsAsFinished();
            stopOnService(uid);
            rootWindow.sendAnalytics("broadcast", "recover", "discard");
            showPublishPrompt();
        } else {
            WindowQML.markAllBroadcastsAsFinished();
            rootWindow.sendAnalytics("dev_err_tracking", "broadcast_recover", "unknown_value");
            Tools.logError("Button " + pressedButton + " in recover broadcast modal not handled!");
        }
    }

    function showAudioDriversModal() {
        rootWindow.sendAnalytics("audio", "initialization_failed", "provenance_unknown");
        rootWindow.createModal({
            textMain: "Update Audio Device Drivers",
            textDetails: "Oh no! Ondelo could not initialize audio devices.\nThis is usually caused by incompatible sound drivers. Please update your audio drivers.\nNo audio devices available for broadcasting.",
            buttonsInfo: [{ text: "Got it" }]
        }, {});
    }

    Connections {
        target: rootWindow
        function onForceStopBroadcast(alertTitle, alertMessage, alertButtonText) {
            Tools.logInfo("We must force stop the current broadcast");
            control.forceStopped = true;
            control.forceStoppedAlertTitle = alertTitle;
            control.forceStoppedAlertMessage = alertMessage;
            control.forceStoppedButtonText = alertButtonText;
            control.stopBroadcast(true);
        }
    }

    Connections {
        target: WindowQML
        function onBroadcastAttempted(success, reconnecting) {
            control.handleBroadcastAttempted(success);
        }
        function onBroadcastStopped(uid) {
            control.handleBroadcastStopped(uid);
        }
        function onHasRecoverableBroadcast(broadcastInfo) {
            control.handleHasRecoverableBroadcast(broadcastInfo);
        }
    }

    // Reported by the device layer of the window object.
    Connections {
        target: WindowQML
        ignoreUnknownSignals: true
        function onUpdateAudioDrivers(warningType) {
            if (warningType === 0)
                control.showAudioDriversModal();
        }
    }
}
