.pragma library
.import "tools.js" as Tools
.import "apiclient.js" as ApiClient

// Usage events as Measurement Protocol (version 1) hits, and campaign links
// to the web site.

// Sent as the client id until the web API has handed out one for this installation.
var kUnknownClientId = "1234";

function getUrlWithGoogleCampaign(url, utmMedium, utmContent, appVersion) {
    return url + "?utm_source=" + "desktop_app" + "&utm_medium=" + utmMedium + "&utm_campaign=" + appVersion
            + "&utm_content=" + utmContent;
}

function hasEventValue(value) {
    return value !== undefined && value !== null && value !== "" && value !== 0 && value !== false
            && !(typeof value === "number" && isNaN(value));
}

function textOf(value) {
    return (value === undefined || value === null) ? "" : String(value);
}

function numberOf(value) {
    var number = Number(value);
    return isNaN(number) ? 0 : number;
}

// The hit for one event, form-encoded with its fields in a fixed order.
// `state` holds what the root window knows at the time of the event:
//   analyticsId, uuid, appVersion            the build's property id, the installation's client id, version
//   logicalDpi, scalingFactor, numberOfScreens
//   hubConnected, isBroadcasting
//   chatMessagesPostedInThisSession, secondsSinceFirstUsedApp,
//   chatMessagesReceivedInThisSession, heartsReceivedInThisSession
//   secondsElapsed                           the broadcast clock
//   listenerCount, crowdSize                 live listeners and the crowd present
function buildHit(state, eventCategory, eventName, eventLabel, eventValue) {
    var s = state ? state : {};
    var uuid = textOf(s.uuid);
    var fields = [
        ["v", 1],
        ["tid", s.analyticsId],
        ["cid", uuid !== "" ? uuid : kUnknownClientId],
        ["t", "event"],
        ["ec", eventCategory],
        ["ea", eventName],
        ["el", eventLabel],
        ["an", "Ondelo"],
        ["av", s.appVersion],
        ["cd2", s.logicalDpi],
        ["cd3", Math.round(numberOf(s.scalingFactor) * 100)],
        ["cd4", s.numberOfScreens],
        ["cd5", s.hubConnected ? "Yes" : "No"],
        ["cd7", s.isBroadcasting ? "Yes" : "No"],
        ["cm3", numberOf(s.chatMessagesPostedInThisSession)],
        ["cm4", numberOf(s.secondsSinceFirstUsedApp)],
        ["cm6", numberOf(s.chatMessagesReceivedInThisSession)],
        ["cm7", numberOf(s.heartsReceivedInThisSession)]
    ];
    if (hasEventValue(eventValue))
        fields.push(["ev", eventValue]);
    if (s.isBroadcasting) {
        fields.push(["cm1", Math.floor(numberOf(s.secondsElapsed) / 60)]);
        if (s.hubConnected)
            fields.push(["cm5", Math.max(numberOf(s.listenerCount), numberOf(s.crowdSize))]);
    }
    var pairs = [];
    for (var i = 0; i < fields.length; ++i)
        pairs.push(fields[i][0] + "=" + encodeURIComponent(textOf(fields[i][1])));
    return pairs.join("&");
}

// Logs the event and posts its hit to the collection endpoint `url`, without
// the service's Authorization; the answer and any failure are ignored.
// Returns the hit.
function sendEvent(url, state, eventCategory, eventName, eventLabel, eventValue) {
    Tools.logInfo("GA event: " + eventCategory + ":" + eventName + ":" + eventLabel + ":"
                  + (hasEventValue(eventValue) ? eventValue : "no value"));
    var hit = buildHit(state, eventCategory, eventName, eventLabel, eventValue);
    var request = new ApiClient.APIRequest();
    request.post(url, {
        data: hit,
        disableOndeloExtraHeader: true,
        expect: "any",
        success: function () {},
        error: function () {}
    });
    return hit;
}
