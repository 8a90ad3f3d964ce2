import QtQuick 2.12
import "Components"
import "js/tools.js" as Tools
import "js/apiclient.js" as ApiClient

// User name and password (or the social network) exchanged for a web-API
// token, which the root window then checks with "/app".
FocusScope {
    id: loginView

    readonly property real units: settings.sizeScaling
    readonly property string defaultErrorText: "A network or server error occurred - please try again shortly"
    readonly property string socialErrorText: "An error occurred. Please try again."
    property var loginStartedAt: null
    property bool loading: false
    property string errorText: ""
    property int dots: 0

    width: 240 * units
    height: 500 * units
    focus: true

    states: [
        State { name: 'FORGOT_PASSWORD' },
        State { name: 'UNCONFIRMED_ACCOUNT' }
    ]

    Component.onCompleted: usernameField.forceActiveFocus()

    function startLoading() {
        loginStartedAt = Date.now();
        errorText = "";
        dots = 0;
        loading = true;
    }

    function showError(text) {
        loginStartedAt = null;
        errorText = text;
        loading = false;
    }

    function isAttemptRunning() {
        return loading && loginStartedAt !== null && Date.now() - loginStartedAt < 10000;
    }

    function handleEmailLogin() {
        if (isAttemptRunning()) {
            Tools.logInfo("Already trying to login, leaving...");
            return;
        }
        startLoading();
        rootWindow.sendAnalytics("login_page", "login_email", "attempted");
        var request = new ApiClient.APIRequest();
        request.post(settings.loginHost + "/oauth/exchange", {
            data: {
                client_id: settings.apiClientId,
                username: usernameField.text,
                password: passwordField.text
            },
            success: function (reply) {
                rootWindow.sendAnalytics("login_page", "login_email", "success");
                askUserInfo(reply ? reply.access_token : "");
            },
            error: function (answer) {
                loginStartedAt = null;
                var reply = answer.responseObject;
                Tools.logError("errorResponse: " + answer.responseText);
                if (reply && typeof reply === "object" && reply.error) {
                    showError(String(reply.error));
                    loginView.state = reply.code === "email_confirmation_required" ? 'UNCONFIRMED_ACCOUNT'
                                                                                   : 'FORGOT_PASSWORD';
                } else {
                    showError(defaultErrorText);
                }
                rootWindow.sendAnalytics("login_page", "login_email", "failed");
            }
        });
    }

    function askUserInfo(authToken, fbAccessToken, fbAccessTokenValidUntil, fbScope) {
        rootWindow.createSession(authToken);
        ApiClient.setAuthToken(authToken);
        rootWindow.getUserInfoFromAppEndpoint(function (success) {
            if (!success) {
                showError(defaultErrorText);
                return;
            }
            if (fbAccessToken && fbAccessTokenValidUntil) {
                Tools.logInfo("Storing the newly acquired token and date against userId: " + rootWindow.currentUser.userId);
                rootWindow.setUserSetting("fb_auth_token", fbAccessToken);
                rootWindow.setUserSetting("fb_auth_token_expires", String(fbAccessTokenValidUntil));
                rootWindow.setUserSetting("fb_scope", fbScope);
                rootWindow.setUserSetting("fb_first_name", "");
                rootWindow.facebookAuthenticationChanged();
            }
            rootWindow.login();
            loginStartedAt = null;
        });
    }

    Timer {
        interval: 400
        repeat: true
        running: loginView.loading
        onTriggered: loginView.dots = (loginView.dots + 1) % 4
    }

    Column {
        anchors.fill: parent
        anchors.margins: 20 * units
        spacing: 14 * units

        Item { width: 1; height: 40 * units }

        TextStyledAvenirHeavy {
            anchors.horizontalCenter: parent.horizontalCenter
            text: loginView.loading ? "Loading" + ".".repeat(loginView.dots)
                                    : (loginView.errorText !== "" ? "" : "Welcome")
            visible: text !== ""
        }
        TextStyledAvenir {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#d0021b"
            text: loginView.errorText
            visible: !loginView.loading && text !== ""
        }

        TextFieldStyledAvenir {
            id: usernameField
            width: parent.width
            placeholderText: "Username / Email"
            focus: true
            KeyNavigation.tab: passwordField
            onAccepted: loginView.handleEmailLogin()
        }
        TextFieldStyledAvenir {
            id: passwordField
            width: parent.width
            placeholderText: "Password"
            echoMode: TextInput.Password
            KeyNavigation.tab: loginButton
            onAccepted: loginView.handleEmailLogin()
        }
        SetupButton {
            id: loginButton
            width: parent.width
            text: "Log in"
            activeFocusOnTab: true
            Keys.onReturnPressed: loginView.handleEmailLogin()
            Keys.onEnterPressed: loginView.handleEmailLogin()
            onClicked: loginView.handleEmailLogin()
        }
        TextStyledAvenir {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Login with Facebook"
            color: "#3b5998"
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: loginView.handleFacebookLogin()
            }
        }
        TextStyledAvenir {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Don't have an account? Sign up"
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: WindowQML.openURLInBrowser(settings.loginHost + "/join/")
            }
        }
        TextStyledAvenir {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: loginView.state !== ""
            text: loginView.state === 'UNCONFIRMED_ACCOUNT' ? "Resend email confirmation link" : "Forgot password?"
            color: "#1a73e8"
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    if (loginView.state === 'UNCONFIRMED_ACCOUNT') {
                        rootWindow.sendAnalytics("login_page", "resend_confirmation_button", "clicked");
                        WindowQML.openURLInBrowser(settings.loginHost + "/help/resend_confirmation_email");
                    } else {
                        rootWindow.sendAnalytics("login_page", "forgot_password_button", "clicked");
                        WindowQML.openURLInBrowser(settings.loginHost + "/users/password_resets/new/");
                    }
                }
            }
        }
    }

    // ---- Social sign-in ----

    function handleFacebookLogin() {
        if (isAttemptRunning() && rootWindow.facebookWebView) {
            rootWindow.facebookWebView.toTop();
            return;
        }
        startLoading();
        facebook.startLogin();
        rootWindow.sendAnalytics("login_page", "login_facebook", "attempted");
    }

    function exchangeFacebookToken(token, validUntil, scope) {
        rootWindow.raiseWindow(loginWindow);
        var graph = new ApiClient.APIRequest();
        graph.get(settings.fbGraphUri + "/me?access_token=" + encodeURIComponent(token), {
            disableOndeloExtraHeader: true,
            // Parsed here whatever type the graph gives it.
            expect: "any",
            success: function (reply) {
                var profile = reply;
                if (typeof reply === "string") {
                    try { profile = JSON.parse(reply); } catch (e) { profile = null; }
                }
                if (!profile || !profile.id) {
                    rootWindow.sendAnalytics("dev_err_tracking", "login_facebook", "api_fb_get_profile_id_failed");
                    showError(socialErrorText);
                    return;
                }
                var exchange = new ApiClient.APIRequest();
                exchange.post(settings.loginHost + "/oauth/exchange", {
                    data: {
                        force_login_only: '1',
                        client_id: settings.apiClientId,
                        connection_data: { service: "facebook", token: token, uid: String(profile.id) }
                    },
                    success: function (answer) {
                        rootWindow.sendAnalytics("login_page", "login_facebook", "success");
                        askUserInfo(answer ? answer.access_token : "", token, validUntil, scope);
                    },
                    error: function (answer) {
                        rootWindow.sendAnalytics("dev_err_tracking", "login_facebook", "api_oauth_exchange_failed");
                        var reply = answer.responseObject;
                        var first = reply && Array.isArray(reply.error) && reply.error.length > 0 ? reply.error[0] : null;
                        showError(first !== null ? "Account " + first : socialErrorText);
                    }
                });
            },
            error: function () {
                rootWindow.sendAnalytics("dev_err_tracking", "login_facebook", "api_fb_get_profile_id_failed");
                showError(socialErrorText);
            }
        });
    }

    Connections {
        target: facebook
        function onSuccess(token, tokenValidUntil, scope) { loginView.exchangeFacebookToken(token, tokenValidUntil, scope) }
        function onFail() { loginView.showError(loginView.socialErrorText) }
        function onFailDueToNoEmail() {
            loginView.loginStartedAt = null;
            facebook.startRelogin();
        }
    }
}
