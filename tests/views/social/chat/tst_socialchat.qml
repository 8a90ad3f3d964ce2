import QtQuick 2.15
import QtTest 1.15
import ".."

// The chat window and its comments against the stand-in's web API and hub.
SocialTestCase {
    id: test
    name: "Chat"

    property var chat: null

    function init() {
        beginTest();
        signIn();
        chat = chatComponent.createObject(test);
        verify(chat !== null);
    }

    function cleanup() {
        if (chat) {
            chat.destroy();
            chat = null;
        }
        endTest();
    }

    function pushComment(comment) {
        control("POST", "/hub/push", { channel: settings.websocketsChannelUser, event: "comment:created", data: comment });
    }

    function comment(id, content) {
        return { id: id, user_id: 3, name: "Ada", image_url: "", url: standin.web + "/users/ada",
                 content: content === undefined ? "comment " + id : content, timestamp: Date.now() / 1000 - 120 };
    }

    function ids() {
        var out = [];
        for (var i = 0; i < chat.messages.count; ++i)
            out.push(chat.messages.get(i).id);
        return out;
    }

    function waitCount(count) {
        tryVerify(function () { return chat.messages.count === count; }, watchdogMs,
                  count + " comments, have " + chat.messages.count + "\n" + loggedLines());
    }

    function loadHistory() {
        chat.messages.reload(true);
        tryVerify(function () { return chat.messages.isLoaded; }, watchdogMs, "history loaded");
    }

    // History newest first; a pushed comment lands once, at its place.
    function test_history_then_pushed_comments() {
        var first = control("POST", "/comments", { user_id: owner.id, author_id: 3, content: "first" }).comment;
        var second = control("POST", "/comments", { user_id: owner.id, author_id: 4, content: "second" }).comment;
        // Both came over the hub too, to a hidden window.
        waitCount(2);
        compare(chat.unreadMessageCount, 2);
        chat.unreadMessageCount = 0;
        loadHistory();
        compare(ids(), [second.id, first.id]);
        compare(chat.messages.get(0).name, "Boris");
        compare(chat.unreadMessageCount, 0, "a reload counts nothing as unread");
        verify(requests("GET", new RegExp("^/users/" + owner.id + "/comments$")).length >= 1);
        waitLogged("debug", "Chat request url: " + standin.api + "/users/" + owner.id + "/comments?source=livepage");

        var third = control("POST", "/comments", { user_id: owner.id, author_id: 5, content: "third" }).comment;
        waitCount(3);
        compare(ids(), [third.id, second.id, first.id]);
        compare(chat.unreadMessageCount, 1, "hidden window: one unread");
        compare(badges[badges.length - 1], "1");

        // The same comment again over the hub changes nothing.
        pushComment(third);
        pushComment(first);
        wait(500);
        compare(ids(), [third.id, second.id, first.id]);
        compare(chat.unreadMessageCount, 1);
    }

    // The badge follows the unread count, "99+" above 99; the list keeps the
    // 200 newest and a duplicate at the cap evicts nothing.
    function test_unread_badge_and_cap() {
        loadHistory();
        for (var i = 1; i <= 201; ++i)
            pushComment(comment(10000 + i));
        waitCount(200);
        tryVerify(function () { return chat.unreadMessageCount === 201; }, watchdogMs);
        compare(chat.messages.get(0).id, 10201);
        compare(chat.messages.get(199).id, 10002, "only the oldest went");
        compare(badges[0], "1");
        compare(badges[98], "99");
        compare(badges[99], "99+");
        compare(badges[badges.length - 1], "99+");

        pushComment(comment(10150));
        pushComment(comment(10002));
        wait(500);
        compare(chat.messages.count, 200);
        compare(chat.messages.get(199).id, 10002, "a duplicate at the cap keeps the oldest");
        compare(chat.unreadMessageCount, 201);

        // Looking at the top of the list clears it.
        chat.scrollToTop();
        compare(chat.unreadMessageCount, 201, "hidden: still unread");
        chat.show();
        tryVerify(function () { return chat.unreadMessageCount === 0; }, watchdogMs);
        compare(badges[badges.length - 1], "");
        verify(analyticsSent.some(function (a) { return a.join() === "chat,show,window"; }));
    }

    // A posted comment shows at once, reaches the service with this
    // connection's socket id and takes the id the service gives it.
    function test_post_comment() {
        loadHistory();
        chat.textArea.text = "  Hello <b>all</b>  \n";
        chat.postComment(true);
        compare(chat.textArea.text, "");
        compare(chat.messages.count, 1);
        compare(chat.messages.get(0).content, "Hello <b>all</b>");
        compare(chat.messages.get(0).cid, 1);
        compare(chat.messages.get(0).user_id, owner.id);
        compare(chat.unreadMessageCount, 0, "the user's own comment is never unread");
        compare(settings.chatMessagesPostedInThisSession, 1);
        var posts = [];
        tryVerify(function () {
            posts = requests("POST", new RegExp("^/users/" + owner.id + "/comments$"));
            return posts.length === 1;
        }, watchdogMs);
        compare(posts[0].body.socket_id, websocketsManager.socketId);
        compare(posts[0].body.comment.content, "Hello <b>all</b>");
        compare(posts[0].deviations.length, 0, JSON.stringify(posts[0].deviations));
        tryVerify(function () { return chat.messages.get(0).id > 0; }, watchdogMs, "the server id\n" + loggedLines());
        var serverId = chat.messages.get(0).id;
        compare(serverId, (typeof posts[0].reply === "string" ? JSON.parse(posts[0].reply) : posts[0].reply).id);
        waitLogged("debug", "Comment post success. We got : ");
        verify(analyticsSent.some(function (a) { return a.join() === "chat,post_message_request,success"; }));
        verify(analyticsSent.some(function (a) { return a.join() === "chat,post_message,press_enter,21"; }),
               JSON.stringify(analyticsSent));

        // The hub's copy of it is a duplicate now; a listener's newer one goes on top.
        pushComment(comment(serverId, "Hello <b>all</b>"));
        control("POST", "/comments", { user_id: owner.id, author_id: 3, content: "welcome" });
        waitCount(2);
        compare(chat.messages.get(1).id, serverId);

        // Nothing but blanks is not posted.
        chat.textArea.text = " \n \n ";
        chat.postComment(false);
        waitLogged("debug", "No comment content, so not posting or storing.");
        wait(300);
        compare(requests("POST", new RegExp("^/users/" + owner.id + "/comments$")).length, 1);
        compare(chat.messages.count, 2);
    }

    function test_post_refused() {
        standin.script({ listener: "api", method: "POST", path: "/users/" + owner.id + "/comments", status: 500,
                         body: { error: "down" } });
        chat.textArea.text = "lost";
        chat.postComment(false);
        waitLogged("debug", "Comment post error. We got : ");
        compare(chat.messages.count, 1, "the local comment stays");
        compare(chat.messages.get(0).id, -1);
        verify(analyticsSent.some(function (a) { return a.join() === "chat,post_message_request,error"; }));
    }

    // Markup in a comment is shown as text and fetches nothing; links become anchors.
    function test_comment_is_text_not_markup() {
        chat.show();
        tryVerify(function () { return chat.messages.isLoaded; }, watchdogMs);
        var picture = standin.web + "/images/77.png";
        pushComment(comment(20001, '<img src="' + picture + '"> <b>bold</b>'));
        waitCount(1);
        wait(1500);
        var fetched = standin.entries(logSince, "request").filter(function (e) {
            return e.path === "/images/77.png";
        });
        compare(fetched.length, 0, "the picture was fetched");
        var shown = chat.messages.formatContent(chat.messages.get(0).content);
        verify(shown.indexOf("&lt;img src=&quot;") === 0, shown);
        verify(shown.indexOf("<b>") === -1, shown);

        // The row's own markup, the link, is still drawn as a link.
        pushComment(comment(20002, "https://example.org/page"));
        waitCount(2);
        var row = null;
        var linkRow = function (item) {
            if (item.objectName === "chatContent" && String(item.text).indexOf("<a href=") === 0)
                return item;
            for (var i = 0; i < item.children.length; ++i) {
                var found = linkRow(item.children[i]);
                if (found)
                    return found;
            }
            return null;
        };
        tryVerify(function () { return (row = linkRow(chat.contentItem)) !== null; }, watchdogMs, "the link's row");
        compare(row.textFormat, Text.StyledText);
        compare(row.linkAt(2, row.contentHeight / 2), "https://example.org/page");
    }

    function test_format_content_data() {
        var long51 = "http://example.org/" + "abcdefghij0123456789abcdefghij01";
        return [
            { tag: "plain", content: "just text", expected: "just text" },
            { tag: "escaped", content: "a < b & \"c\"", expected: "a &lt; b &amp; &quot;c&quot;" },
            { tag: "short link", content: "see http://x.org/a ok",
              expected: 'see <a href="http://x.org/a" target="_blank">http://x.org/a</a> ok' },
            { tag: "https at the end", content: "at https://x.org/p?q=1&r=2",
              expected: 'at <a href="https://x.org/p?q=1&amp;r=2" target="_blank">https://x.org/p?q=1&amp;r=2</a>' },
            { tag: "51 characters", content: long51,
              expected: '<a href="' + long51 + '" target="_blank">' + long51.substr(0, 35) + "..."
                        + long51.substr(39) + "</a>" },
            { tag: "ftp stays text", content: "ftp://x.org/file", expected: "ftp://x.org/file" },
            { tag: "no way out of the href", content: 'http://x.org/"onclick="y',
              expected: '<a href="http://x.org/&quot;onclick=&quot;y" target="_blank">http://x.org/&quot;onclick=&quot;y</a>' }
        ];
    }

    function test_format_content(row) {
        compare(chat.messages.formatContent(row.content), row.expected);
    }

    function test_age_text_data() {
        return [
            { tag: "59 s", s: 59, text: "now" }, { tag: "60 s", s: 60, text: "1 min" },
            { tag: "3300 s", s: 3300, text: "55 min" }, { tag: "3301 s", s: 3301, text: "1 hr" },
            { tag: "82800 s", s: 82800, text: "23 hr" }, { tag: "82801 s", s: 82801, text: "1 day" },
            { tag: "2505600 s", s: 2505600, text: "29 day" }, { tag: "2505601 s", s: 2505601, text: "1 mth" },
            { tag: "28511999 s", s: 28511999, text: "11 mth" }, { tag: "28512000 s", s: 28512000, text: "1 yr" },
            { tag: "3 years", s: 3 * 31104000, text: "3 yr" }
        ];
    }

    function test_age_text(row) {
        compare(chat.messages.ageText(1000, 1000 + row.s), row.text);
    }

    // Deleting asks first; the entry fades, then goes once the service agrees,
    // and comes back when it does not.
    function test_delete_comment() {
        var mine = control("POST", "/comments", { user_id: owner.id, author_id: 3, content: "to go" }).comment;
        var kept = control("POST", "/comments", { user_id: owner.id, author_id: 3, content: "to stay" }).comment;
        loadHistory();
        chat.confirmDelete(mine.id);
        compare(modals.length, 1);
        compare(modals[0].params.textMain, "Delete message?");
        compare(modals[0].params.textDetails, "This action cannot be undone.");
        compare(modals[0].params.window, chat);
        answerModal(0, 1);
        wait(200);
        compare(chat.messages.count, 2, "cancelled");

        rootWindow.commentDeleted.connect(function (id) { chat.commentDeleted(id); });
        answerModal(0, 0);
        compare(chat.messages.get(chat.messages.idToIndex(mine.id)).deleting, true);
        waitCount(1);
        compare(chat.messages.get(0).id, kept.id);
        waitLogged("debug", "Delete comment: request success - ");
        compare(requests("DELETE", new RegExp("^/comments/" + mine.id + "$")).length, 1);

        standin.script({ listener: "api", method: "DELETE", path: "/comments/" + kept.id, status: 500, body: { error: "no" } });
        rootWindow.commentDeleteRequired(kept.id);
        waitLogged("debug", "Delete comment: request failed - ");
        compare(chat.messages.count, 1);
        compare(chat.messages.get(0).deleting, false);
        var labels = analyticsSent.filter(function (a) { return a[1] === "delete_comment"; }).map(function (a) { return a[2]; });
        compare(labels, ["requested", "success", "requested", "error"]);
    }

    // Blocking from the chat reaches the service, lists the user as blocked
    // and reloads the chat, which marks the author's comments.
    function test_block_and_unblock_from_chat() {
        control("POST", "/comments", { user_id: owner.id, author_id: 4, content: "rude" });
        loadHistory();
        compare(chat.messages.get(0).user_blocked, false);
        userBlocker.confirmBlockUser(4, "Boris", chat);
        compare(modals[0].params.textMain, "Block user?");
        compare(modals[0].params.textDetails, "This will disable chat for Boris");
        compare(modals[0].params.buttonsInfo[0].text, "Block user");
        answerModal(0, 0);
        tryVerify(function () { return blockedUsers.containsUserId(4); }, watchdogMs, loggedLines());
        tryVerify(function () { return chat.messages.count === 1 && chat.messages.get(0).user_blocked; }, watchdogMs,
                  "reloaded with the author blocked");
        compare(requests("POST", /^\/users\/4\/block$/).length, 1);
        compare(requests("GET", new RegExp("^/users/" + owner.id + "/comments$")).length, 2);

        userBlocker.confirmUnblockUser(4, "Boris", chat);
        compare(modals[1].params.textMain, "Unblock user?");
        compare(modals[1].params.textDetails, "This will re-enable chat for Boris");
        answerModal(1, 0);
        tryVerify(function () { return !blockedUsers.containsUserId(4); }, watchdogMs);
        tryVerify(function () { return chat.messages.count === 1 && !chat.messages.get(0).user_blocked; }, watchdogMs);
        compare(requests("DELETE", /^\/users\/4\/block$/).length, 1);
        var sent = analyticsSent.filter(function (a) { return a[0] === "chat" && /block_user/.test(a[1]); })
                                .map(function (a) { return a.join(); });
        compare(sent, ["chat,block_user,attempt", "chat,block_user,success", "chat,block_user_with_id,4",
                       "chat,unblock_user,attempt", "chat,unblock_user,success", "chat,unblock_user_with_id,4"]);
    }
}
