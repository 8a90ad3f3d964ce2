import QtQuick 2.12
import QtQuick.Window 2.12
import "Components"
import "Models"
import "js/tools.js" as Tools
import "js/apiclient.js" as ApiClient
import "js/analytics.js" as Analytics

// The root of the scene the window object hosts. It keeps the shared state
// every screen reaches through `rootWindow` (settings, session, analytics,
// modal dialogs) and runs the start-up chain: application information, the
// stored token's check or the login window, then the first-run windows and
// the main view.
Item {
    id: rootWindow
    objectName: "rootWindow"

    readonly property int defaultWidth: 200
    readonly property int defaultHeight: 200
    readonly property int expectedWidth: mainView ? mainView.width : defaultWidth
    readonly property int expectedHeight: mainView ? mainView.height : defaultHeight
    property bool audioDevicesAvailable: false

    property alias tooltipWindow: tooltipWindowItem
    property alias mainView: mainViewLoader.item
    property alias windowPreferences: preferencesLoader.item
    property alias chatWindow: chatLoader.item
    property alias settings: settings
    property alias websocketsManager: websocketsManager
    property alias blockedUsers: blockedUsers
    property alias userBlocker: userBlocker
    property alias encoderSettings: encoderSettingsItem
    property alias broadcastStops: broadcastStopsItem

    property var session: null
    readonly property var currentUser: session ? session.user : null
    readonly property bool isLoggedIn: currentUser !== null

    property var facebookWebView: null
    property var twitterWebView: null
    property bool isBroadcasting: false
    property string currentBroadcastUid: ""
    property string currentBroadcastTitle: ""
    // On air for everything that must not end or leave a broadcast: from the
    // moment the engine is handed the created (or continued) broadcast until
    // it reports the stop, the first connection included. isBroadcasting
    // only says the stream is connected.
    readonly property bool isOnAir: isBroadcasting || currentBroadcastUid !== ""
    property bool isPlaylistVisible: false

    readonly property bool hubConnected: websocketsManager.connected
    readonly property int secondsElapsed: mainView && mainView.clock ? mainView.clock.secondsElapsed : 0
    readonly property int listenerCount: mainView ? mainView.listenerCount : 0
    readonly property int crowdSize: mainView && mainView.crowd ? mainView.crowd.count : 0

    signal initialized()
    signal buttonBroadcastClicked()
    signal displayStatusMessage(string type, string message, bool displayNotif)
    signal setCurrentCategoryColor(string color)
    signal setCategoryColor(string color)
    signal updateEncoderOptions()
    signal updateEncoderBps(int encoderBps)
    signal setSingleTrackMode(bool isSingleTrackMode)
    signal logout(string oldUserId)
    signal invalidSession()
    signal login()
    signal startBroadcastingFailed()
    signal forceStopBroadcast(string alertTitle, string alertMessage, string alertButtonText)
    signal commentDeleteRequired(int commentId)
    signal commentDeleted(int commentId)
    signal facebookAuthenticationChanged()
    signal showPlaylist()
    signal showChat()
    signal showZavorivi()
    signal showPreferences()
    signal insertZavoriviItem(string uid)

    width: expectedWidth
    height: expectedHeight

    // Font loaders by role; the kit's text components name them by these ids.
    FontLoader { id: dinPro; source: "qrc:/fonts/dinpro-medium-webfont.ttf" }
    FontLoader { id: dinProBold; source: "qrc:/fonts/DIN-Bold.ttf" }
    FontLoader { id: lucida; name: "Lucida Sans" }
    FontLoader { id: avenir; source: "qrc:/fonts/AvenirLTStd-Medium.otf" }
    FontLoader { id: avenirHeavy; source: "qrc:/fonts/Ondelo-AvenirLTStd-Heavy.ttf" }
    FontLoader { id: helvetica; source: "qrc:/fonts/HelveticaNeueLTStd-Roman.otf" }
    FontLoader { id: helveticaBold; source: "qrc:/fonts/HelveticaNeueLTStd-Bd.otf" }
    FontLoader { id: helveticaMed; source: "qrc:/fonts/HelveticaNeueLTStd-Md.otf" }

    ListModel {
        id: modelHelpMenus
        ListElement { helpText: ""; url: "" }
    }

    QtObject {
        id: settings

        property string defaultTitle: ""
        property bool disableCommentNotification: false
        property bool singleTrackModeNotification: false
        property bool autoSendCrashReports: false
        property bool showChannelLabels: true
        property bool mixerSnapToGrid: true
        property bool showEventReminders: true
        property string broadcastCategory: String(WindowQML.settingsGet("ONDELO_BROADCAST_CATEGORY", ""))
        property bool showLogsMenu: false
        property string audioQuality: 'sq'
        property string encoderType: 'aacfdk'
        property var encoderOptions: null
        property string staticEncoderType: ''
        property var staticEncoderOptions: null
        property real sizeScaling: WindowQML.getScalingFactor()
        property real imgScaling: WindowQML.getImageScalingFactor()
        // Guarded: the context objects go before the scene when the application ends.
        readonly property string appVersion: OndeloSettings ? OndeloSettings.getVersionString() : ""
        readonly property string os: OndeloSettings ? OndeloSettings.getPlatform() : ""
        readonly property string apiClientId: OndeloSettings ? OndeloSettings.getApiClientId() : ""
        readonly property string apiHost: OndeloSettings ? OndeloSettings.getApiHost() : ""
        readonly property string loginHost: OndeloSettings ? OndeloSettings.getLoginHost() : ""
        readonly property string analyticsId: OndeloSettings ? OndeloSettings.getAnalyticsPropertyId() : ""
        readonly property string websocketsChannelPrefix: OndeloSettings ? OndeloSettings.getWsChannelPrefix() : ""
        readonly property string websocketsChannelPresencePrefix: OndeloSettings ? OndeloSettings.getWsChannelPresence() : ""
        readonly property string websocketsChannelPresence: isLoggedIn ? websocketsChannelPresencePrefix + currentUser.userId : ""
        readonly property string websocketsChannelUser: isLoggedIn ? websocketsChannelPrefix + "user;" + currentUser.userId : ""
        property string uuid: String(WindowQML.settingsGet("ONDELO_APP_UUID", ""))
        property int ignoreBandwidthNotificationInterval: 90
        property string fbAppId: ""
        property string fbAppScope: ""
        property string fbAuthorizeUri: "https://www.facebook.com/dialog/oauth"
        property string fbRedirectUri: "https://www.facebook.com/connect/login_success.html"
        property string fbGraphUri: "https://graph.facebook.com"
        property int commentNotificationThrottleInS: 10
        property int secondsSinceFirstUsedApp: 0
        property int chatMessagesPostedInThisSession: 0
        property int chatMessagesReceivedInThisSession: 0
        property int heartsReceivedInThisSession: 0
        property string sharingUrl: loginHost + "/share/redirect"

        function updateUserInfo() {
            var id = String(currentUser.userId);
            WindowQML.settingsSet("ONDELO_AUTHTOKEN", session.authToken);
            WindowQML.settingsSet("ONDELO_USERID", id);
            ApiClient.setAuthToken(session.authToken);
            WindowQML.setCurrentUserID(id);
            isPlaylistVisible = String(userSetting("show_playlist", "")) !== "";
            disableCommentNotification = String(userSetting("disable_comment_notifications", "0")) === "1";
            singleTrackModeNotification = String(userSetting("single_track_mode", "0")) === "1";
            autoSendCrashReports = String(userSetting("autosendcrashreports", "0")) === "1";
            WindowQML.updateBugSplatUserInfo(currentUser.email);
            showChannelLabels = String(userSetting("mixer/show_labels", "1")) !== "0";
            mixerSnapToGrid = String(userSetting("mixer/snaptogrid", "1")) !== "0";
            showEventReminders = String(userSetting("events/show_reminders", "1")) !== "0";
            audioQuality = String(userSetting("audio_quality", "sq"));
            rootWindow.initialized();
        }

        function reset() {
            defaultTitle = "";
            chatMessagesPostedInThisSession = 0;
            chatMessagesReceivedInThisSession = 0;
            heartsReceivedInThisSession = 0;
            secondsSinceFirstUsedApp = 0;
            // Emptied, never removed: the key's presence is not what says a user is signed in.
            WindowQML.settingsSet("ONDELO_AUTHTOKEN", "");
            WindowQML.settingsSet("ONDELO_USERID", "");
            ApiClient.setAuthToken("");
        }
    }

    // Per-user keys live under the signed-in user's id.
    function userKey(name) {
        return "ONDELO_USER_DATA/" + (currentUser ? currentUser.userId : "") + "/" + name;
    }
    function userSetting(name, defaultValue) {
        return WindowQML.settingsGet(userKey(name), defaultValue);
    }
    function setUserSetting(name, value) {
        WindowQML.settingsSet(userKey(name), value);
    }

    // ---- Dialogs and windows ----

    function createModal(params, signals) {
        return createModalGeneric("Components/ModalWindow.qml", params, signals);
    }

    function createModalError(title, details) {
        return createModal({ textMain: title, textDetails: details }, {});
    }

    function createModalGeneric(qmlFile, params, signals) {
        var component = Qt.createComponent(qmlFile);
        var parentWindow = params && params.window ? params.window : rootWindow;
        var properties = {};
        for (var name in params) {
            if (name !== "window")
                properties[name] = params[name];
        }
        if (params && params.window)
            properties.transientParent = params.window;
        var object = component.status === Component.Ready ? component.createObject(parentWindow, properties) : null;
        if (object === null) {
            Tools.logError("Error creating object", component.errorString());
            return false;
        }
        for (var signalName in signals)
            object[signalName].connect(signals[signalName]);
        if (!(params && params.window)) {
            raiseWindow(WindowQML);
            // Nothing keeps a dialog above the window it belongs to here (on
            // macOS it stays on top): raised after it, it would sit beneath.
            object.raise();
            object.requestActivate();
        }
        return true;
    }

    function raiseWindow(window) {
        window.showNormal();
        window.raise();
        window.requestActivate();
    }

    function bringAppToFront() {
        Tools.logInfo("Trying  to bring app to front...");
        if (isLoggedIn)
            raiseWindow(WindowQML);
        else
            raiseWindow(loginWindow);
    }

    // A sign-out would unload the go-live control and leave the engine on
    // air with no way to stop it.
    function refuseLogoutOnAir() {
        if (!isOnAir)
            return false;
        sendAnalytics("logout", "logout", "forbidden_while_broadcasting");
        createModalError("Broadcast in progress", "You must stop your broadcast first if you want to logout");
        return true;
    }

    function confirmUserLogout() {
        if (refuseLogoutOnAir())
            return;
        sendAnalytics("logout", "logout", "think_about_it");
        createModal({
            textMain: "Log out",
            textDetails: "Are you sure you want to log out?",
            buttonsInfo: [{ text: "Log out" }, { text: "No, cancel" }]
        }, {
            clicked: function (pressedButton) {
                if (pressedButton === 0) {
                    // A creation answered while the question was open may
                    // have gone on air since.
                    if (rootWindow.refuseLogoutOnAir())
                        return;
                    rootWindow.logout(String(currentUser.userId));
                    sendAnalytics("logout", "logout", "success");
                } else {
                    sendAnalytics("logout", "logout", "cancelled");
                }
            }
        });
    }

    function sendAnalytics(eventCategory, eventName, eventLabel, eventValue) {
        Analytics.sendEvent(OndeloSettings.getAnalyticsUrl(), {
            analyticsId: settings.analyticsId,
            uuid: settings.uuid,
            appVersion: settings.appVersion,
            logicalDpi: WindowQML.getLogicalDPI(),
            scalingFactor: WindowQML.getScalingFactor(),
            numberOfScreens: WindowQML.getNumberOfScreens(),
            hubConnected: hubConnected,
            isBroadcasting: isBroadcasting,
            chatMessagesPostedInThisSession: settings.chatMessagesPostedInThisSession,
            secondsSinceFirstUsedApp: settings.secondsSinceFirstUsedApp,
            chatMessagesReceivedInThisSession: settings.chatMessagesReceivedInThisSession,
            heartsReceivedInThisSession: settings.heartsReceivedInThisSession,
            secondsElapsed: secondsElapsed,
            listenerCount: listenerCount,
            crowdSize: crowdSize
        }, eventCategory, eventName, eventLabel, eventValue);
    }

    function quit() {
        sendAnalytics("quit", "quit", "confirmed");
        WindowQML.quitSignalConfirmed();
    }

    function createSession(authToken) {
        sessionExpiryShown = false;
        var component = Qt.createComponent("Models/Session.qml");
        session = component.createObject(rootWindow, { authToken: authToken });
    }

    // ---- Start-up ----

    function initAppAndLogin() {
        Tools.logInfo("initAppAndLogin");
        WindowQML.updateSizes(expectedWidth, expectedHeight);
        ApiClient.setAppVersion(settings.appVersion);
        ApiClient.setRootWindow(rootWindow);
        getAppInfo();
        if (settings.uuid === "")
            getUuid();
        // The first "/app" request is already on its way without the token.
        var token = String(WindowQML.settingsGet("ONDELO_AUTHTOKEN", ""));
        ApiClient.setAuthToken(token);
        // Broadcasts an earlier run could not stop are still live on the
        // service: their stops go next, those of the stored user with the
        // stored token (the one they were kept with may have been renewed).
        broadcastStops.resume();
        if (token !== "") {
            createSession(token);
            checkStoredSession();
        } else {
            showLoginWindow();
            rootWindow.initialized();
        }
    }

    function showLoginWindow() {
        loginWindow.showAlone();
    }

    // Only the service's word ends the stored session: a check that did not
    // get an answer (no network, a proxy's or a maintenance page) is tried
    // again from the start-up dialog, and the token stays.
    function checkStoredSession() {
        getUserInfoFromAppEndpoint(function (success, requestFailed) {
            if (success)
                rootWindow.login();
            else if (requestFailed)
                retryAtStartup(checkStoredSession);
            else
                rootWindow.logout("");
        });
    }

    // Start-up steps whose request failed, all tried again by one dialog.
    property var failedStartupSteps: []
    function retryAtStartup(step) {
        failedStartupSteps = failedStartupSteps.concat([step]);
        if (failedStartupSteps.length > 1)
            return;
        createModal({
            textMain: "Something went wrong",
            textDetails: "A network error occurred. You should double-check your internet connection, and make sure your firewall settings are appropriate.",
            buttonsInfo: [{ text: "Try again" }, { text: "Quit" }],
            window: loginWindow.visible ? loginWindow : undefined
        }, {
            clicked: function (pressedButton) {
                var steps = failedStartupSteps;
                failedStartupSteps = [];
                if (pressedButton !== 0) {
                    WindowQML.quitSignalConfirmed();
                    return;
                }
                for (var i = 0; i < steps.length; ++i)
                    steps[i]();
            }
        });
    }

    function getAppInfo() {
        var request = new ApiClient.APIRequest();
        request.get(settings.apiHost + "/app", {
            enableOndeloHeaderOnGet: true,
            success: function (reply) {
                Tools.logInfo("JSON /app : ", JSON.stringify(reply));
                applyAppInfo(reply);
            },
            error: function (answer) {
                var details = answer.responseObject && answer.responseObject.error ? answer.responseObject.error
                                                                                    : answer.responseText;
                Tools.logError("Error on /app endpoint.", details);
                retryAtStartup(getAppInfo);
            }
        });
    }

    function applyAppInfo(reply) {
        if (typeof reply !== "object" || reply === null)
            return;
        if (reply.ignore_bandwidth_notification_interval !== undefined)
            settings.ignoreBandwidthNotificationInterval = reply.ignore_bandwidth_notification_interval;
        if (reply.facebook_client_id !== undefined)
            settings.fbAppId = reply.facebook_client_id;
        if (reply.facebook_scope !== undefined)
            settings.fbAppScope = reply.facebook_scope;
        if (reply.facebook_authorize_uri)
            settings.fbAuthorizeUri = reply.facebook_authorize_uri;
        if (reply.facebook_redirect_uri)
            settings.fbRedirectUri = reply.facebook_redirect_uri;
        if (reply.facebook_graph_uri)
            settings.fbGraphUri = reply.facebook_graph_uri;
        if (reply.comment_notification_throttle_in_seconds !== undefined)
            settings.commentNotificationThrottleInS = reply.comment_notification_throttle_in_seconds;
        if (reply.sharing_url)
            settings.sharingUrl = reply.sharing_url;
        if (reply.notice) {
            handleAppNotice(reply.notice);
            if (reply.notice.type !== 'update')
                WindowQML.checkForUpdates();
        } else {
            WindowQML.checkForUpdates();
        }
        if (Array.isArray(reply.help_menu_items)) {
            Tools.logInfo("Parsing help menus:");
            modelHelpMenus.clear();
            for (var i = 0; i < reply.help_menu_items.length; ++i) {
                var entry = reply.help_menu_items[i];
                Tools.logInfo(entry[0] + " : " + entry[1]);
                modelHelpMenus.append({ helpText: String(entry[0]), url: String(entry[1]) });
            }
        }
    }

    function handleAppNotice(notice) {
        var actions = notice.actions ? notice.actions : {};
        var success = actions.success ? actions.success : {};
        var cancel = actions.cancel ? actions.cancel : {};
        createModal({
            textMain: notice.title ? notice.title : "",
            textDetails: notice.message ? notice.message : "",
            buttonsInfo: [{ text: success.text ? success.text : "Ok" }, { text: cancel.text ? cancel.text : "Cancel" }]
        }, {
            clicked: function (pressedButton) {
                var action = pressedButton === 0 ? success : (pressedButton === 1 ? cancel : null);
                if (!action)
                    return;
                if (action.url)
                    WindowQML.openURLInBrowser(String(action.url));
                if (action.forceQuit === true)
                    WindowQML.quitSignalConfirmed();
            }
        });
    }

    function getUuid() {
        var request = new ApiClient.APIRequest();
        request.get(settings.apiHost + "/uuids/new", {
            // The whole answer text is the id.
            expect: "any",
            success: function (reply) {
                settings.uuid = String(reply).trim();
                WindowQML.settingsSet("ONDELO_APP_UUID", settings.uuid);
            },
            error: function () {
                sendAnalytics("dev_err_tracking", "api_get_uuid", "failed");
                Tools.logError("Error getting a UUID from the API");
            }
        });
    }

    function getUserInfoFromAppEndpoint(extraCallback) {
        var callback = typeof extraCallback === "function" ? extraCallback : function () {};
        var request = new ApiClient.APIRequest();
        request.get(settings.apiHost + "/app", {
            enableOndeloHeaderOnGet: true,
            success: function (reply) {
                if (!reply || reply.authenticated !== true || !session) {
                    callback(false);
                    return;
                }
                settings.showLogsMenu = reply.show_logs_menu !== false;
                if (!session.user)
                    session.createUser(rootWindow);
                updateUserInfoFromApiResponse(reply.me);
                callback(true);
            },
            error: function (answer) {
                sendAnalytics("dev_err_tracking", "api_retrieve_authenticated_app_endpoint", "failed");
                // A refused token is the service's answer; anything else is a request that failed.
                var doc = answer.doc;
                var status = doc && doc.readyState === XMLHttpRequest.DONE ? doc.status : 0;
                callback(false, status !== 401 && status !== 403);
            }
        });
    }

    function retrieveUpdatedUserInfo(extraCallback) {
        var callback = typeof extraCallback === "function" ? extraCallback : function () {};
        var request = new ApiClient.APIRequest();
        request.get(settings.apiHost + "/users/me", {
            enableOndeloHeaderOnGet: true,
            success: function (reply) {
                updateUserInfoFromApiResponse(reply);
                callback(true);
            },
            error: function () {
                sendAnalytics("dev_err_tracking", "api_retrieve_updated_user_info", "failed");
                callback(false);
            }
        });
    }

    function updateUserInfoFromApiResponse(user) {
        if (!currentUser || !user)
            return;
        currentUser.update(user);
        blockedUsers.replaceAll(user.blocked_users);
        settings.defaultTitle = user.default_title ? user.default_title : currentUser.username + " on Ondelo";
        if (user.static_encoder_type !== undefined)
            settings.staticEncoderType = user.static_encoder_type;
        if (user.static_encoder_options !== undefined)
            settings.staticEncoderOptions = user.static_encoder_options;
    }

    function shouldShowIntro() {
        return String(userSetting("soundchecked", '0')) !== '1';
    }

    function shouldAskForCrashReports() {
        return String(userSetting("autosendcrashreports", "-1")) === "-1";
    }

    function setAutoSendCrashReports(shouldAutoSend) {
        settings.autoSendCrashReports = shouldAutoSend;
        WindowQML.setAutoSendCrashReports(shouldAutoSend);
    }

    function updateFirstUsedApp() {
        var now = Math.round(Date.now() / 1000);
        var stored = userSetting("first_used_app_at", null);
        if (stored === undefined || stored === null || String(stored) === "") {
            Tools.logInfo("Not used app previously. Setting key to current date.");
            setUserSetting("first_used_app_at", String(now));
            stored = now;
        } else {
            Tools.logInfo("User has used the app before.");
        }
        settings.secondsSinceFirstUsedApp = now - Number(stored);
        Tools.logInfo("Setting secondsSinceFirstUsedApp to: " + settings.secondsSinceFirstUsedApp);
    }

    onAudioDevicesAvailableChanged: {
        if (audioDevicesAvailable)
            initAppAndLogin();
    }

    onExpectedWidthChanged: updateSizes()
    onExpectedHeightChanged: updateSizes()
    function updateSizes() {
        if (expectedWidth !== 0 && expectedHeight !== 0)
            WindowQML.updateSizes(expectedWidth, expectedHeight);
    }

    onLogin: {
        // A refusal at start (a kept stop's, say) while the session itself
        // was taken says nothing about this session's end.
        tokenRefusedAtStart = false;
        loginWindow.hide();
        mainViewLoader.active = true;
        if (shouldShowIntro())
            introLoader.active = true;
        else if (shouldAskForCrashReports())
            crashReportsLoader.active = true;
        else
            WindowQML.showMainWindow();
        settings.updateUserInfo();
        updateFirstUsedApp();
    }

    onLogout: {
        settings.reset();
        chatLoader.active = false;
        preferencesLoader.active = false;
        mainViewLoader.active = false;
        WindowQML.hide();
        // The old user's event clock must not tick on for the next one.
        var oldSession = session;
        session = null;
        if (oldSession) {
            if (oldSession.user)
                oldSession.user.destroy();
            oldSession.destroy();
        }
        blockedUsers.removeAll();
        showLoginWindow();
        if (tokenRefusedAtStart) {
            tokenRefusedAtStart = false;
            showSessionExpired(loginWindow);
        }
    }

    // A token refused during the stored token's check at start: the sign-out
    // that follows shows the login window, and the notice goes over it (the
    // main window it would sit on is hidden by then).
    property bool tokenRefusedAtStart: false
    function showSessionExpired(window) {
        createModal({
            textMain: "Your session has expired",
            textDetails: "To fix this, please log out of the app. Then, log in and try again.",
            buttonsInfo: [{ text: "Got it" }],
            window: window
        }, {});
    }
    // Every request the refused token still carries is refused again: the
    // user is told once per session.
    property bool sessionExpiryShown: false
    onInvalidSession: {
        if (loginWindow.visible)
            return;
        if (!isLoggedIn) {
            tokenRefusedAtStart = true;
        } else if (!sessionExpiryShown) {
            sessionExpiryShown = true;
            showSessionExpired(undefined);
        }
    }

    onSetSingleTrackMode: Playlist.setSingleTrackMode(isSingleTrackMode)

    onShowZavorivi: {
        recordingsWindow.showAlone();
        raiseWindow(recordingsWindow);
    }
    onShowChat: {
        if (chatWindow) {
            raiseWindow(chatWindow);
            chatWindow.scrollToTop();
        }
    }
    onShowPreferences: {
        if (windowPreferences) {
            windowPreferences.showAlone();
            raiseWindow(windowPreferences);
        }
        getUserInfoFromAppEndpoint();
    }

    Connections {
        id: connectionsOndelo
        objectName: "ConnectionsOndelo"
        target: WindowQML

        function onAudioDevicesAvailable() {
            rootWindow.audioDevicesAvailable = true;
        }
        function onQuitSignalRequest() {
            WindowQML.quitSignalReceived();
        }
        function onAppMustBecomeVisible() {
            bringAppToFront();
        }
        function onRecordingStarted(success, filename) {
            if (!success) {
                sendAnalytics("broadcast", "recording", "failed");
                Tools.logError("Recording of the broadcast has failed");
                createModal({
                    textMain: "Unable to record",
                    textDetails: "A disk error occurred while trying to record. Broadcasting is working but recording is disabled.",
                    buttonsInfo: [{ text: "Got It" }]
                }, {});
            } else {
                sendAnalytics("broadcast", "recording", "started");
                Tools.logInfo("Recording of your broadcast has started! In file : " + filename);
            }
        }
        function onRecordingsDatabaseSetAside(keptPath, recordingsFolder) {
            Tools.logError("The recordings database was damaged and kept as " + keptPath);
            createModal({
                textMain: "Recordings list restarted",
                textDetails: "The list of your recordings could not be read, so a new one was started. "
                             + "The old list was kept as " + keptPath + ". Your recording files are still in "
                             + recordingsFolder + ".",
                buttonsInfo: [{ text: "Got it" }]
            }, {});
        }
        function onShowPreferences() {
            rootWindow.showPreferences();
        }
        function onNetworkReachabilityChanged(isConnected) {
            Tools.logInfo("Network reachability changed to : " + isConnected);
        }
        function onQuitSignalReceived() {
            Tools.logInfo("Signal received to quit the application");
            if (!isLoggedIn) {
                sendAnalytics("quit", "not_logged_in", "immediate");
                rootWindow.quit();
                return;
            }
            var name = isOnAir ? "broadcasting" : "logged_in";
            var details = isOnAir
                ? "Are you sure you want to quit Ondelo? Any active broadcasts will be stopped."
                : "Are you sure you want to quit Ondelo?";
            sendAnalytics("quit", name, "dialog_shown");
            createModal({
                textMain: "Quit Ondelo?",
                textDetails: details,
                buttonsInfo: [{ text: "Quit" }, { text: "Cancel" }]
            }, {
                clicked: function (pressedButton) {
                    if (pressedButton === 0) {
                        sendAnalytics("quit", name, "confirmed");
                        rootWindow.quit();
                    } else {
                        sendAnalytics("quit", name, "cancelled");
                    }
                }
            });
        }
    }

    ToolTipWindow { id: tooltipWindowItem }

    EncoderSettings { id: encoderSettingsItem }

    BroadcastStops { id: broadcastStopsItem }

    LoginWindow { id: loginWindow }

    WindowZavorivi { id: recordingsWindow }
    property alias windowZavorivi: recordingsWindow

    Loader {
        id: mainViewLoader
        active: false
        source: "MainView.qml"
        onLoaded: {
            preferencesLoader.active = true;
            chatLoader.active = true;
        }
    }
    Loader {
        id: preferencesLoader
        active: false
        sourceComponent: WindowPreferences {}
    }
    Loader {
        id: chatLoader
        active: false
        source: "ChatWindow.qml"
    }

    // ---- Push hub, blocking ----
    WebsocketsManager {
        id: websocketsManager
        rootWindow: rootWindow
    }
    BlockedUsers { id: blockedUsers }
    UserBlocker {
        id: userBlocker
        rootWindow: rootWindow
        blockedUsers: blockedUsers
    }
    // The block and unblock controls of the main view, the chat and the preferences.
    Connections {
        target: mainView
        ignoreUnknownSignals: true
        function onBlockUserButtonPressed(userId, name, target) { userBlocker.confirmBlockUser(userId, name, target); }
        function onUnblockUserButtonPressed(userId, name, target) { userBlocker.confirmUnblockUser(userId, name, target); }
    }
    Connections {
        target: chatWindow
        ignoreUnknownSignals: true
        function onBlockUserButtonPressed(userId, name, target) { userBlocker.confirmBlockUser(userId, name, target); }
        function onUnblockUserButtonPressed(userId, name, target) { userBlocker.confirmUnblockUser(userId, name, target); }
    }
    Connections {
        target: windowPreferences
        ignoreUnknownSignals: true
        function onUnblockUserButtonPressed(userId, name, target) { userBlocker.confirmUnblockUser(userId, name, target); }
    }

    // The first-run windows follow one another. The next window shows before
    // the closing one is gone (the application quits when its last window
    // closes); a loader lets its own window go only after the close.
    function releaseLater(loader) {
        Qt.callLater(function () { loader.active = false; });
    }

    Loader {
        id: introLoader
        active: false
        sourceComponent: IntroWindow {
            onClosing: introLoader.closed()
        }
        onLoaded: {
            item.showAlone();
            WindowQML.hide();
        }
        function closed() {
            wizardLoader.active = true;
            releaseLater(introLoader);
        }
    }
    Loader {
        id: wizardLoader
        active: false
        sourceComponent: SetupWizardWindow {
            mixer: mainView ? mainView.mixer : null
            onClosing: wizardLoader.closed()
        }
        onLoaded: item.showAlone()
        function closed() {
            crashReportsLoader.active = true;
            if (mainView && typeof mainView.enableHotspots === "function")
                mainView.enableHotspots();
            setUserSetting("soundchecked", '1');
            releaseLater(wizardLoader);
        }
    }
    Loader {
        id: crashReportsLoader
        active: false
        sourceComponent: AutoSendCrashReportsWindow {
            onClosing: crashReportsLoader.closed()
        }
        onLoaded: {
            item.showAlone();
            WindowQML.hide();
        }
        function closed() {
            raiseWindow(WindowQML);
            WindowQML.showMainWindow();
            releaseLater(crashReportsLoader);
        }
    }
}
