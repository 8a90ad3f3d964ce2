.pragma library
.import "tools.js" as Tools

// The event callbacks of one push-hub channel, in the order they were bound.

function PushChannel(channelName) {
    this.channelName = channelName;
    this.subscribed = false;
    this.subscribeCallback = null;
    this._callbacks = {};
}

PushChannel.prototype.on = function (eventName, callback) {
    var list = this._callbacks.hasOwnProperty(eventName) ? this._callbacks[eventName] : [];
    if (list.indexOf(callback) !== -1) {
        Tools.logError("[WS] Trying to bind twice the same channel/event/callback");
        return;
    }
    list.push(callback);
    this._callbacks[eventName] = list;
};

PushChannel.prototype.triggerEvent = function (eventName, data) {
    var list = this._callbacks.hasOwnProperty(eventName) ? this._callbacks[eventName] : [];
    if (list.length === 0) {
        Tools.logError("[WS] Channel '" + this.channelName + "' - event '" + eventName + "' - No callback");
        return;
    }
    Tools.logInfo("[WS] Channel '" + this.channelName + "' - event '" + eventName + "' - '" + list.length
                  + "' callback(s) found");
    // A callback that binds or unbinds meanwhile does not change this round.
    var callbacks = list.slice();
    for (var i = 0; i < callbacks.length; ++i)
        callbacks[i](data);
};

function create(channelName) {
    return new PushChannel(channelName);
}
