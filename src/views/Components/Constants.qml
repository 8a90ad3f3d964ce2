pragma Singleton
import QtQuick 2.12

QtObject {
    readonly property int defaultMixerSliderValue: 80
    readonly property int defaultLatencyInMilliseconds: 50
    readonly property string loopbackDeviceName: 'Ondelo LoopbackDriver'
    readonly property var mixerTemplate: [
        {name: 'Mic', type: 'CHANNEL'},
        {name: 'Any Input', type: 'CHANNEL'},
        {name: 'Playlist', type: 'PLAYLIST'}
    ]
}
