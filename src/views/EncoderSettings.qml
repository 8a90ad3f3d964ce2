import QtQml 2.12

// What the engine encodes with: the user's quality choice turned, with the
// encoder settings the web API sent, into an encoder type and options; or the
// fixed encoder of an account whose encoder the service fixes. Applied on
// every updateEncoderOptions() of the root window, whether or not the quality
// button is shown.
QtObject {
    id: encoderSettings

    readonly property bool staticMode: isSet(settings.staticEncoderType) && isSet(settings.staticEncoderOptions)

    function isSet(value) {
        return value !== undefined && value !== null && value !== "";
    }

    function readStoredEncoder() {
        var options = rootWindow.userSetting("encoder_options", null);
        settings.encoderOptions = isSet(options) ? options : null;
        var type = rootWindow.userSetting("encoder_type", 'aacfdk');
        settings.encoderType = isSet(type) ? String(type) : 'aacfdk';
    }

    // The type always reaches the engine before its options.
    function apply() {
        var bitRate = 0;
        if (staticMode) {
            WindowQML.setEncoderType(String(settings.staticEncoderType));
            WindowQML.setEncoderOptions(settings.staticEncoderOptions);
            bitRate = Number(settings.staticEncoderOptions.bits_per_second) || 0;
        } else if (isSet(settings.encoderOptions)) {
            var quality = settings.audioQuality;
            var options = settings.encoderOptions[quality];
            WindowQML.setEncoderType(settings.encoderType);
            rootWindow.setUserSetting("encoder_type", settings.encoderType);
            WindowQML.setEncoderOptions(options ? options : {});
            bitRate = options ? Number(options.bits_per_second) || 0 : 0;
            rootWindow.setUserSetting("encoder_options", settings.encoderOptions);
            rootWindow.sendAnalytics("audio", "encoder_changed", quality);
        }
        rootWindow.updateEncoderBps(bitRate);
    }

    property Connections rootConnections: Connections {
        target: rootWindow
        function onInitialized() {
            encoderSettings.readStoredEncoder();
        }
        function onUpdateEncoderOptions() {
            encoderSettings.apply();
        }
    }
}
