import QtQuick 2.15
import "../js/tools.js" as Tools
import "../js/apiclient.js" as ApiClient

// The comments on the signed-in user's live page, newest (highest id) first;
// comments posted here and not yet answered by the service sit at the top.
ListModel {
    id: messages

    property int cid: 1
    property bool isLoaded: false
    property bool loading: false
    property int maximumCount: 200
    // The longest comment shown; the rest is cut off with "…". Any listener
    // can send far more, and laying out a long run without a break costs the
    // window time that grows with the square of its length.
    property int maximumContentLength: 3000

    // The root window (settings.apiHost, currentUser), the blocked users and
    // the chat window whose unread count the new comments raise.
    property var rootWindow: null
    property var blockedUsers: null
    property var chatWindow: null

    readonly property int currentUserId: rootWindow && rootWindow.currentUser ? rootWindow.currentUser.userId : 0

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value);
    }

    function hasId(comment) {
        return comment.id !== undefined && comment.id !== null && comment.id !== "";
    }

    // Adds one comment; false when it is listed already. The duplicate check
    // comes before the list is trimmed, so a comment seen twice never costs
    // the oldest one its place.
    function add(comment, cid, isReloading) {
        if (!comment || typeof comment !== "object")
            return false;
        var position = 0;
        if (hasId(comment)) {
            position = count;
            for (var i = count - 1; i >= 0; --i) {
                var entry = get(i);
                if (entry.id === -1)
                    continue;
                if (entry.id == comment.id)
                    return false;
                if (entry.id < Number(comment.id))
                    position = i;
            }
        }
        insert(position, {
            id: hasId(comment) ? Number(comment.id) : -1,
            user_id: Number(comment.user_id) || 0,
            name: textOf(comment.name),
            image_url: textOf(comment.image_url),
            url: textOf(comment.url),
            content: Tools.shortened(textOf(comment.content), maximumContentLength),
            timestamp: Number(comment.timestamp) || 0,
            user_blocked: blockedUsers ? blockedUsers.containsUserId(comment.user_id) : false,
            deleting: false,
            cid: cid === undefined || cid === null ? 0 : Number(cid)
        });
        while (count > maximumCount)
            remove(count - 1);
        if (!isReloading && comment.user_id != currentUserId && chatWindow) {
            if (!chatWindow.visible || !chatWindow.active || !chatWindow.isScrolledToTop)
                chatWindow.unreadMessageCount += 1;
            else
                chatWindow.unreadMessageCount = 0;
        }
        return true;
    }

    function addMessage(comment, cid) {
        return add(comment, cid, false);
    }

    function commentsUrl() {
        return rootWindow.settings.apiHost + "/users/" + currentUserId + "/comments";
    }

    function reload(shouldReset) {
        if (shouldReset) {
            clear();
            loading = true;
        }
        var url = commentsUrl() + "?source=livepage";
        Tools.logInfo("Chat request url: " + url);
        var request = new ApiClient.APIRequest();
        request.get(url, {
            expect: "array",
            success: function (answer) {
                var list = Array.isArray(answer) ? answer : [];
                for (var i = 0; i < list.length; ++i)
                    messages.add(list[i], undefined, true);
                messages.isLoaded = true;
                messages.loading = false;
            },
            error: function (failure) {
                Tools.logError("Chat response error: "
                               + JSON.stringify({ responseText: failure.responseText, responseObject: failure.responseObject }));
                messages.loading = false;
            }
        });
    }

    function getCid() {
        var value = cid;
        cid = value + 1;
        return value;
    }

    function idToIndex(commentId) {
        for (var i = 0; i < count; ++i) {
            if (get(i).id == commentId)
                return i;
        }
        return -1;
    }

    function cidToIndex(localId) {
        for (var i = 0; i < count; ++i) {
            if (get(i).cid == localId)
                return i;
        }
        return -1;
    }

    // The service's id for a comment posted here; the list stays in id order.
    function updateWithId(localId, commentId) {
        var i = cidToIndex(localId);
        if (i === -1)
            return false;
        setProperty(i, "id", Number(commentId));
        return true;
    }

    function setPropertyWithId(commentId, key, value) {
        var i = idToIndex(commentId);
        if (i === -1)
            return false;
        setProperty(i, key, value);
        return true;
    }

    function deleteWithId(commentId) {
        var i = idToIndex(commentId);
        if (i === -1) {
            Tools.logInfo("Could not find comment with ID: " + commentId);
            return false;
        }
        remove(i);
        return true;
    }

    // ---- Rendering ----

    function escapeHtml(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                           .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
    }

    function linkText(link) {
        return link.length > 50 ? link.substr(0, 35) + "..." + link.substr(link.length - 12) : link;
    }

    // A listener's text is never markup: it is escaped whole, and only http
    // and https links become anchors (their address escaped too).
    function formatContent(content) {
        var text = textOf(content);
        var pattern = /(ftp|http|https):\/\/[^\s]+(\b|$|\s)/gim;
        var out = "";
        var last = 0;
        var match;
        while ((match = pattern.exec(text)) !== null) {
            if (match[0].length === 0) {
                pattern.lastIndex += 1;
                continue;
            }
            out += escapeHtml(text.substring(last, match.index));
            var scheme = match[1].toLowerCase();
            if (scheme === "http" || scheme === "https")
                out += '<a href="' + escapeHtml(match[0]) + '" target="_blank">' + escapeHtml(linkText(match[0])) + "</a>";
            else
                out += escapeHtml(match[0]);
            last = match.index + match[0].length;
        }
        out += escapeHtml(text.substring(last));
        return out;
    }

    function ageText(timestamp, nowSeconds) {
        var s = Math.round(nowSeconds - Number(timestamp));
        if (s < 60)
            return "now";
        if (s <= 3300)
            return Math.round(s / 60) + " min";
        if (s <= 82800)
            return Math.ceil(s / 3600) + " hr";
        if (s <= 2505600)
            return Math.ceil(s / 86400) + " day";
        if (s < 86400 * 30 * 11)
            return Math.ceil(s / 86400 / 30) + " mth";
        return Math.round(s / 86400 / 30 / 12) + " yr";
    }
}
