import QtQml 2.15
import "../js/tools.js" as Tools

// The push-hub façade the screens bind to, until the hub client takes its
// place in the root window: never connected, it keeps every subscription and
// binding so that the screens' handlers stay attached, and deliver() hands an
// event to the handlers bound to it as the hub would.
QtObject {
    id: manager

    readonly property bool connected: false
    property var subscriptions: ({})
    property var bindings: ({})

    signal crowdReset()
    signal crowdMemberAdded(var user)
    signal crowdMemberRemoved(var user)

    function subscribe(channelName, callback) {
        Tools.logInfo("[WS] subscribe '" + channelName + "' (not connected)");
        var map = subscriptions;
        map[channelName] = callback;
        subscriptions = map;
    }

    function unsubscribe(channelName) {
        Tools.logInfo("[WS] unsubscribe '" + channelName + "' (not connected)");
        var map = subscriptions;
        delete map[channelName];
        subscriptions = map;
        var bound = bindings;
        delete bound[channelName];
        bindings = bound;
    }

    function bind(channelName, eventName, callback) {
        var bound = bindings;
        if (!bound[channelName])
            bound[channelName] = {};
        if (!bound[channelName][eventName])
            bound[channelName][eventName] = [];
        bound[channelName][eventName].push(callback);
        bindings = bound;
    }

    function isSubscribed(channelName) {
        return subscriptions[channelName] !== undefined;
    }

    // The number of handlers that received the event.
    function deliver(channelName, eventName, data) {
        var handlers = bindings[channelName] && bindings[channelName][eventName] ? bindings[channelName][eventName] : [];
        for (var i = 0; i < handlers.length; ++i)
            handlers[i](data);
        return handlers.length;
    }
}
