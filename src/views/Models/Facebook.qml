import QtQml 2.15
import "../js/tools.js" as Tools
import "../js/apiclient.js" as ApiClient

// Sign-in with the social network in a web-view window: the dialog's
// redirect carries the access token, whose granted permissions are then
// confirmed with the graph interface. The one web-view window is kept in the
// root window and reused for every attempt.
QtObject {
    id: facebook

    property bool isActive: false
    property string token: ""
    property string scope: ""
    property string newScope: ""
    property int tokenValidUntil: 0
    readonly property bool isLoggedIn: token !== "" && tokenValidUntil > Date.now() / 1000
    property bool isReRequest: false
    // A click on the sign-in before the application information (/app) has
    // arrived: the dialog's address and client id are not known yet, so the
    // dialog opens once they are rather than on the default address.
    property bool startPending: false

    signal startLogin()
    signal startRelogin()
    signal success(string token, int tokenValidUntil, string scope)
    signal fail()
    signal failDueToNoEmail()

    function escapeRegExp(text) {
        return String(text).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    }

    function startPendingLogin() {
        if (!startPending)
            return;
        startPending = false;
        startLogin();
    }

    onStartLogin: {
        if (settings.fbAppId === "") {
            if (!startPending)
                Tools.logInfo("[Facebook] waiting for the application information before opening the dialog");
            startPending = true;
            return;
        }
        if (isActive) {
            Tools.logError("Facebook authentication already in progress. Bailing");
            if (rootWindow.facebookWebView)
                rootWindow.facebookWebView.toTop();
            return;
        }
        if (!rootWindow.facebookWebView) {
            Tools.logInfo("Creating new FacebookWebView, this will have a new session cookie scope...");
            rootWindow.facebookWebView = WindowQML.createWebKit1View();
        }
        var url = settings.fbAuthorizeUri + "?" + "client_id=" + settings.fbAppId + "&response_type=token"
                  + "&redirect_uri=" + encodeURIComponent(settings.fbRedirectUri) + "&scope=" + settings.fbAppScope
                  + "&state=" + Date.now() + "&display=popup";
        if (isReRequest) {
            Tools.logInfo("Adding re-request param");
            url += "&auth_type=rerequest";
        }
        newScope = settings.fbAppScope;
        Tools.logInfo("[Facebook] setting url to: " + url);
        var view = rootWindow.facebookWebView;
        view.width = 550;
        view.height = 500;
        view.url = url;
        view.urlChanged.connect(handleUrlChange);
        view.closed.connect(fail);
        view.visible = true;
        isActive = true;
    }

    onStartRelogin: {
        isActive = false;
        isReRequest = true;
        startLogin();
    }

    function handleUrlChange(changedUrl) {
        var url = String(changedUrl);
        Tools.logInfo("URL CHANGE: " + url);
        var redirect = settings.fbRedirectUri;
        if (!(new RegExp(redirect).test(url)) && url.indexOf(encodeURIComponent(redirect)) < 0)
            return;
        if (url.indexOf("error=") >= 0) {
            Tools.logInfo("[Facebook] Error rcvd, probably user denied access.");
            fail();
            return;
        }
        if (url.indexOf("access_token") < 0)
            return;
        var tokenMatch = /access_token=([^&]*)/.exec(url);
        var lifetimeMatch = /expires_in=(\d+)/.exec(url);
        if (!tokenMatch || tokenMatch[1] === "" || !lifetimeMatch) {
            // Without a lifetime the token's end is unknown: not a usable sign-in.
            Tools.logError("[Facebook] access token without a usable expires_in, sign-in failed");
            fail();
            return;
        }
        confirmPermissions(tokenMatch[1], parseInt(lifetimeMatch[1], 10));
    }

    function confirmPermissions(newToken, lifetime) {
        var request = new ApiClient.APIRequest();
        request.get(settings.fbGraphUri + "/me/permissions?access_token=" + encodeURIComponent(newToken), {
            disableOndeloExtraHeader: true,
            // Parsed here whatever type the graph gives it.
            expect: "any",
            success: function (reply) {
                var answer = reply;
                if (typeof reply === "string") {
                    try { answer = JSON.parse(reply); } catch (e) { answer = null; }
                }
                var granted = [];
                var data = answer && Array.isArray(answer.data) ? answer.data : [];
                for (var i = 0; i < data.length; ++i) {
                    if (data[i].status === "granted") {
                        Tools.logInfo("Confirmed FB permission: " + data[i].permission);
                        granted.push(data[i].permission);
                    }
                }
                var confirmed = granted.join(",");
                Tools.logInfo("Scope requested " + newScope + ", confirmed " + confirmed);
                if (granted.indexOf("email") >= 0) {
                    token = newToken;
                    tokenValidUntil = Math.floor(Date.now() / 1000) + lifetime;
                    scope = confirmed;
                    success(token, tokenValidUntil, scope);
                } else if (isReRequest) {
                    fail();
                } else {
                    failDueToNoEmail();
                }
            },
            error: function (answer) {
                Tools.logError("errorResponse when confirming FB token: " + answer.responseText);
                fail();
            }
        });
    }

    function cleanup() {
        Tools.logInfo("Cleanup FacebookWebView...");
        var view = rootWindow.facebookWebView;
        if (view) {
            view.urlChanged.disconnect(handleUrlChange);
            view.closed.disconnect(fail);
            view.visible = false;
        }
        isActive = false;
    }

    function reloadStoredToken() {
        if (!isLoggedIn || !rootWindow.currentUser)
            return;
        token = String(rootWindow.userSetting("fb_auth_token", ""));
        tokenValidUntil = Number(rootWindow.userSetting("fb_auth_token_expires", 0)) || 0;
        scope = String(rootWindow.userSetting("fb_scope", ""));
    }

    function clearStoredToken() {
        if (!isLoggedIn || !rootWindow.currentUser)
            return;
        WindowQML.settingsRemove(rootWindow.userKey("fb_auth_token"));
        WindowQML.settingsRemove(rootWindow.userKey("fb_auth_token_expires"));
        WindowQML.settingsRemove(rootWindow.userKey("fb_first_name"));
        WindowQML.settingsRemove(rootWindow.userKey("fb_scope"));
    }

    onSuccess: {
        rootWindow.facebookAuthenticationChanged();
        cleanup();
    }
    onFail: {
        cleanup();
        clearStoredToken();
    }

    Component.onCompleted: reloadStoredToken()

    property Connections rootConnections: Connections {
        target: rootWindow
        function onLogin() { facebook.reloadStoredToken() }
        function onFacebookAuthenticationChanged() { facebook.reloadStoredToken() }
    }
    property Connections settingsConnections: Connections {
        target: settings
        // Later: the rest of the reply (the dialog's address) is applied after the client id.
        function onFbAppIdChanged() {
            if (facebook.startPending && settings.fbAppId !== "")
                Qt.callLater(facebook.startPendingLogin);
        }
    }
}
