import QtQml 2.15

// Who is signed in: the web API's token from the moment it is known, and the
// user once "/app" has confirmed it. The root window drops the session at
// sign-out, which makes the current user null everywhere.
QtObject {
    id: session

    property string authToken: ""
    property var user: null

    function createUser(parentWindow) {
        var component = Qt.createComponent("User.qml");
        if (component.status !== Component.Ready) {
            console.error("Error creating the user: " + component.errorString());
            return;
        }
        user = component.createObject(parentWindow, { rootWindow: parentWindow });
    }

    function isCurrentUser(id) {
        return user !== null && user.hasId(id);
    }
}
