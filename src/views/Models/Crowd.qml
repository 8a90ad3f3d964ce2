import QtQuick 2.15
import "../js/tools.js" as Tools

// The people present on the signed-in user's live page, as the presence
// channel reports them; at most 301 are listed.
ListModel {
    id: crowd

    property bool isLoaded: false
    property var blockedUsers: null
    property int currentUserId: 0
    readonly property int kMaximumBeforeFull: 300

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value);
    }

    function indexOfId(id) {
        for (var i = 0; i < count; ++i) {
            if (get(i).id == id)
                return i;
        }
        return -1;
    }

    function addMember(member) {
        if (!member || member.id === undefined || member.id === null)
            return false;
        if (count > kMaximumBeforeFull)
            return false;
        if (currentUserId > 0 && member.id == currentUserId) {
            Tools.logInfo("[WS] Not adding myself to the crowd");
            return false;
        }
        if (indexOfId(member.id) !== -1) {
            Tools.logInfo("[WS] found a duplicate, not adding to crowd.");
            return false;
        }
        append({
            id: Number(member.id),
            username: textOf(member.username),
            url: textOf(member.url),
            profile_image_url: textOf(member.profile_image_url),
            isBlocked: blockedUsers ? blockedUsers.containsUserId(member.id) : false
        });
        return true;
    }

    // The hub's presence members carry the listed id as `user.id`; their own
    // top-level `id` need not be the same.
    function idOf(memberOrId) {
        if (typeof memberOrId === "number" || typeof memberOrId === "string")
            return memberOrId;
        if (!memberOrId || typeof memberOrId !== "object")
            return undefined;
        if (memberOrId.user && typeof memberOrId.user === "object"
                && memberOrId.user.id !== undefined && memberOrId.user.id !== null)
            return memberOrId.user.id;
        return memberOrId.id;
    }

    function removeMember(memberOrId) {
        var id = idOf(memberOrId);
        if (id === undefined || id === null)
            return false;
        for (var i = count - 1; i >= 0; --i) {
            if (get(i).id == id) {
                remove(i);
                return true;
            }
        }
        return false;
    }

    function setPropertyByUserId(userId, key, value) {
        var i = indexOfId(userId);
        if (i === -1)
            return false;
        setProperty(i, key, value);
        return true;
    }

    function reset() {
        clear();
        isLoaded = true;
    }
}
