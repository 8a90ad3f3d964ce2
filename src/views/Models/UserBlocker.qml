import QtQuick 2.15
import "../js/tools.js" as Tools
import "../js/apiclient.js" as ApiClient

// Blocks a user from the signed-in user's chat, or lifts the block, after
// asking; the blocked-users list follows the service's answers.
Item {
    id: blocker

    // The root window: createModal, sendAnalytics, settings.apiHost.
    property var rootWindow: null
    property var blockedUsers: null

    signal blockUserSucceeded()
    signal unblockUserSucceeded()

    function confirmBlockUser(userId, name, target) {
        rootWindow.createModal({
            textMain: "Block user?",
            textDetails: "This will disable chat for " + name,
            buttonsInfo: [{ text: "Block user" }, { text: "Cancel" }],
            window: target ? target : undefined
        }, {
            clicked: function (pressedButton) {
                if (pressedButton === 0)
                    blocker.blockUser(userId);
            }
        });
    }

    function confirmUnblockUser(userId, name, target) {
        rootWindow.createModal({
            textMain: "Unblock user?",
            textDetails: "This will re-enable chat for " + name,
            buttonsInfo: [{ text: "Unblock user" }, { text: "Cancel" }],
            window: target ? target : undefined
        }, {
            clicked: function (pressedButton) {
                if (pressedButton === 0)
                    blocker.unblockUser(userId);
            }
        });
    }

    function blockUrl(userId) {
        return rootWindow.settings.apiHost + "/users/" + encodeURIComponent(String(userId)) + "/block";
    }

    function failureText(failure) {
        return JSON.stringify({ responseText: failure.responseText, responseObject: failure.responseObject });
    }

    function blockUser(userId) {
        var request = new ApiClient.APIRequest();
        request.post(blockUrl(userId), {
            // The blocked user comes along when the service says who it was.
            expect: "any",
            success: function (answer) {
                Tools.logInfo("Block user: request success - " + JSON.stringify(answer));
                blocker.blockUserSucceeded();
                if (answer && typeof answer === "object" && answer.user && blockedUsers)
                    blockedUsers.add(answer.user);
                rootWindow.sendAnalytics('chat', 'block_user', 'success');
                rootWindow.sendAnalytics('chat', 'block_user_with_id', userId);
            },
            error: function (failure) {
                Tools.logInfo("Block user: request failed - " + failureText(failure));
                rootWindow.sendAnalytics('chat', 'block_user', 'error');
            }
        });
        rootWindow.sendAnalytics('chat', 'block_user', 'attempt');
    }

    function unblockUser(userId) {
        var request = new ApiClient.APIRequest();
        request["delete"](blockUrl(userId), {
            expect: "any",
            success: function (answer) {
                Tools.logInfo("Unblock user " + userId + ": request success - " + JSON.stringify(answer));
                if (blockedUsers)
                    blockedUsers.removeById(userId);
                blocker.unblockUserSucceeded();
                rootWindow.sendAnalytics('chat', 'unblock_user', 'success');
                rootWindow.sendAnalytics('chat', 'unblock_user_with_id', userId);
            },
            error: function (failure) {
                Tools.logInfo("Unblock user " + userId + ": request failed - " + failureText(failure));
                rootWindow.sendAnalytics('chat', 'unblock_user', 'error');
            }
        });
        rootWindow.sendAnalytics('chat', 'unblock_user', 'attempt');
    }
}
