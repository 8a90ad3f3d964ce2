import QtQuick 2.15
import "../../src/views/Models"

// The push-hub client and the chat model as the application wires them: the
// user channel's "comment:created" adds a row; each new row is reported.
Item {
    id: rootWindow
    property var currentUser: ({ userId: 1 })
    readonly property string userChannel: "production;user;1"

    WebsocketsManager {
        id: manager
        rootWindow: null
    }
    ChatMessages {
        id: messages
        rootWindow: rootWindow
        onCountChanged: if (count > 0) probe.rowAdded(get(0).id)
    }

    function connectTo(url) {
        manager.bind(userChannel, "comment:created", messages.addMessage);
        manager.subscribe(userChannel, function () { probe.subscribed(); });
        manager.client.hubUrl = url;
    }
}
