import QtQuick 2.15
import "../js/tools.js" as Tools

// The users the signed-in user has blocked from the chat, as the web API
// lists them. Every change is announced, entry by entry, so that the crowd
// and the chat can mark the rows concerned.
ListModel {
    id: blockedUsers

    signal added(int userId)
    signal removed(int userId)

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value);
    }

    function containsUserId(userId) {
        return indexOfUserId(userId) !== -1;
    }

    function indexOfUserId(userId) {
        for (var i = 0; i < count; ++i) {
            if (get(i).id == userId)
                return i;
        }
        return -1;
    }

    function add(user) {
        if (!user || typeof user !== "object" || user.id === undefined || user.id === null)
            return false;
        var id = Number(user.id);
        if (!(id > 0) || containsUserId(id))
            return false;
        Tools.logInfo("[ListModel] adding user: " + JSON.stringify(user));
        append({ id: id, username: textOf(user.username), url: textOf(user.url),
                 profile_image_url: textOf(user.profile_image_url) });
        blockedUsers.added(id);
        return true;
    }

    function removeById(userId) {
        var i = indexOfUserId(userId);
        if (i === -1)
            return false;
        var entry = get(i);
        Tools.logInfo("removing object from container list: "
                      + JSON.stringify({ id: entry.id, username: entry.username }));
        remove(i);
        blockedUsers.removed(Number(userId));
        return true;
    }

    // One at a time, so that every listener hears of every user.
    function removeAll() {
        while (count > 0)
            removeById(get(count - 1).id);
    }

    // Refilled from the user object of each "/app" answer.
    function replaceAll(users) {
        removeAll();
        var list = Array.isArray(users) ? users : [];
        for (var i = 0; i < list.length; ++i)
            add(list[i]);
    }

    Component.onDestruction: removeAll()
}
