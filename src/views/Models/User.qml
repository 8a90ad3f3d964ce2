import QtQml 2.15

// The signed-in user's profile, filled from the user object of the web API's
// answers, and the upcoming events listed with it.
QtObject {
    id: user

    property int userId: 0
    property string username: ""
    property string profileUrl: ""
    property string profileImageUrl: ""
    property string email: ""
    property bool inAppSupportEnabled: false
    property string inAppSupportUrl: ""
    property string slug: ""
    // Where the events are reloaded through (the root window).
    property var rootWindow: null
    property Events events: Events {
        rootWindow: user.rootWindow
        userId: user.userId
    }

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value);
    }

    function update(userInfo) {
        if (!userInfo)
            return;
        userId = Number(userInfo.id) || 0;
        username = textOf(userInfo.username);
        // A malformed escape keeps the address as the service sent it.
        try {
            profileUrl = decodeURIComponent(textOf(userInfo.url));
        } catch (error) {
            profileUrl = textOf(userInfo.url);
        }
        profileImageUrl = textOf(userInfo.profile_image_url);
        email = textOf(userInfo.email);
        inAppSupportEnabled = userInfo.in_app_support_enabled === true;
        inAppSupportUrl = textOf(userInfo.in_app_support_url);
        slug = textOf(userInfo.slug);
        events.reset(userInfo.events);
    }

    // Loose on purpose: ids arrive as numbers from the API and as text from
    // settings keys and push-hub payloads.
    function hasId(id) {
        return id == userId;
    }
}
