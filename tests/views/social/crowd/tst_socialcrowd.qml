import QtQuick 2.15
import QtTest 1.15
import ".."

// The crowd of the live page from the presence channel, its count, and
// blocking from the crowd, against the stand-in's hub and web API.
SocialTestCase {
    id: test
    name: "Crowd"

    property var crowd: null
    property var tab: null

    // Wired as the main view wires them.
    function init() {
        beginTest();
        crowd = crowdComponent.createObject(test);
        websocketsManager.crowdReset.connect(crowd.reset);
        websocketsManager.crowdMemberAdded.connect(crowd.addMember);
        websocketsManager.crowdMemberRemoved.connect(crowd.removeMember);
        blockedUsers.added.connect(onBlockedAdded);
        blockedUsers.removed.connect(onBlockedRemoved);
        tab = tabComponent.createObject(test, { crowd: crowd });
        signIn();
    }

    function cleanup() {
        blockedUsers.added.disconnect(onBlockedAdded);
        blockedUsers.removed.disconnect(onBlockedRemoved);
        websocketsManager.crowdReset.disconnect(crowd.reset);
        websocketsManager.crowdMemberAdded.disconnect(crowd.addMember);
        websocketsManager.crowdMemberRemoved.disconnect(crowd.removeMember);
        tab.destroy();
        crowd.destroy();
        endTest();
    }

    function onBlockedAdded(userId) { crowd.setPropertyByUserId(userId, "isBlocked", true); }
    function onBlockedRemoved(userId) { crowd.setPropertyByUserId(userId, "isBlocked", false); }

    function crowdCall(action, members) {
        return control("POST", "/crowd", { user_id: owner.id, action: action, members: members });
    }

    function member(id) {
        return { id: "m" + id, user: { id: id, username: "listener" + id, url: standin.web + "/users/l" + id,
                                       profile_image_url: standin.web + "/images/" + id + ".png" } };
    }

    function waitCrowd(count) {
        tryVerify(function () { return crowd.isLoaded && crowd.count === count; }, watchdogMs,
                  count + " in the crowd, have " + crowd.count + "\n" + loggedLines());
    }

    function statText() {
        return findChild(tab, "listeningStatText").text;
    }

    function crowdIds() {
        var out = [];
        for (var i = 0; i < crowd.count; ++i)
            out.push(crowd.get(i).id);
        return out;
    }

    // Joins and leaves change the count; a leave goes by the user's id even
    // when the member's own id is another.
    function test_join_and_leave() {
        // The presence subscription of sign-in brought the (empty) crowd.
        waitCrowd(0);
        compare(statText(), "0 Visitors");
        crowdCall("list", [3, 4]);
        waitCrowd(2);
        compare(statText(), "2 Visitors");
        crowdCall("add", [5]);
        waitCrowd(3);
        compare(crowdIds(), [3, 4, 5]);
        compare(crowd.get(2).username, "Chiara");
        crowdCall("remove", [{ id: "m4", user: { id: 4 } }]);
        waitCrowd(2);
        compare(crowdIds(), [3, 5]);
        // A member without user goes by its own id.
        crowdCall("remove", [{ id: 3 }]);
        waitCrowd(1);
        compare(statText(), "1 Visitor");
        waitLogged("debug", "Remove the following '1' users : ");
    }

    // Myself, duplicates, malformed members and members past 301 are left out.
    function test_members_left_out() {
        waitCrowd(0);
        var members = [member(owner.id), { id: "bad", user: { id: 0, username: "zero", url: "u", profile_image_url: "p" } }];
        for (var i = 0; i < 400; ++i)
            members.push(member(1000 + i));
        members.push(member(1000));
        crowdCall("list", members);
        waitCrowd(301);
        compare(crowd.get(0).id, 1000);
        compare(crowd.get(300).id, 1300);
        waitLogged("debug", "[WS] Not adding myself to the crowd");
        waitLogged("warning", "Unexpected data so can't add to crowd: ");
        crowdCall("list", [3, 3]);
        waitCrowd(1);
        waitLogged("debug", "[WS] found a duplicate, not adding to crowd.");
    }

    function test_count_while_live() {
        crowdCall("list", [3, 4, 5, 1]);
        waitCrowd(4);
        crowdCall("add", [member(77)]);
        waitCrowd(5);
        tab.listenerCount = 12;
        compare(statText(), "5 Visitors");
        rootWindow.isBroadcasting = true;
        compare(statText(), "12 Listeners");
        var footer = findChild(tab, "crowdFooter");
        verify(footer.shown);
        compare(footer.text, "+ 7 elsewhere");
        tab.listenerCount = 3;
        compare(statText(), "5 Listeners");
        verify(!footer.shown);
        tab.listenerCount = 1;
        crowdCall("list", [3]);
        waitCrowd(1);
        compare(statText(), "1 Listener");
    }

    function test_loading_until_first_list() {
        var fresh = crowdComponent.createObject(test);
        var other = tabComponent.createObject(test, { crowd: fresh });
        compare(findChild(other, "listeningStatText").text, "Loading...");
        compare(String(findChild(other, "listeningStatText").color), "#808080");
        fresh.reset();
        compare(findChild(other, "listeningStatText").text, "0 Visitors");
        compare(String(findChild(other, "listeningStatText").color), "#f2555b");
        other.destroy();
        fresh.destroy();
    }

    // Blocking a listener of the crowd marks the row once the service answers.
    function test_block_from_crowd() {
        crowdCall("list", [3, 4]);
        waitCrowd(2);
        var blockSignals = [];
        tab.blockUserButtonPressed.connect(function (userId, name, target) { blockSignals.push([userId, name, target]); });
        findChild(tab, "crowdList").blockUserButtonPressed(4, "Boris", null);
        compare(blockSignals.length, 1);
        compare(blockSignals[0][2], rootWindow, "the root window is the target");
        userBlocker.confirmBlockUser(4, "Boris", rootWindow);
        answerModal(0, 0);
        tryVerify(function () { return crowd.get(1).isBlocked; }, watchdogMs, loggedLines());
        compare(crowd.get(0).isBlocked, false);
        waitLogged("debug", "Block user: request success - ");
        // A listener who joins later and is blocked shows so at once.
        crowdCall("list", [4, 5]);
        tryVerify(function () { return crowd.count === 2 && crowd.get(0).id === 4; }, watchdogMs, "the new list");
        compare(crowd.get(0).isBlocked, true);
        userBlocker.unblockUser(4);
        tryVerify(function () { return !crowd.get(0).isBlocked; }, watchdogMs);
        waitLogged("debug", "Unblock user 4: request success - ");
    }

    function test_block_refused() {
        standin.script({ listener: "api", method: "POST", path: "/users/5/block", status: 500, body: { error: "no" } });
        userBlocker.blockUser(5);
        waitLogged("debug", "Block user: request failed - ");
        verify(!blockedUsers.containsUserId(5));
        verify(analyticsSent.some(function (a) { return a.join() === "chat,block_user,error"; }));
    }

    function test_remove_all_one_by_one() {
        var removed = [];
        var record = function (id) { removed.push(id); };
        blockedUsers.removed.connect(record);
        verify(blockedUsers.add({ id: 3, username: "Ada" }));
        verify(blockedUsers.add({ id: 4, username: "Boris" }));
        verify(!blockedUsers.add({ id: "4", username: "Boris again" }));
        verify(blockedUsers.add({ id: 5, username: "Chiara" }));
        verify(blockedUsers.containsUserId("5"));
        blockedUsers.removeAll();
        blockedUsers.removed.disconnect(record);
        compare(removed.sort(), [3, 4, 5]);
        compare(blockedUsers.count, 0);
        verify(!blockedUsers.removeById(3));
    }

    function test_profile_domain_data() {
        var web = standin.web;
        return [
            { tag: "profile on the web domain", url: web + "/users/ada", ok: true },
            { tag: "https", url: "https://127.0.0.1/users/ada", ok: true },
            { tag: "domain as a prefix of another host", url: "http://127.0.0.1.evil.test/users/ada", ok: false },
            { tag: "domain in the path", url: "https://evil.test/127.0.0.1/ada", ok: false },
            { tag: "domain as credentials", url: "http://127.0.0.1@evil.test/ada", ok: false },
            { tag: "ftp", url: "ftp://127.0.0.1/ada", ok: false },
            { tag: "empty", url: "", ok: false }
        ];
    }

    function test_profile_domain(row) {
        var list = findChild(tab, "crowdList");
        compare(list.isProfileUrl(row.url), row.ok);
    }
}
