import QtQuick 2.15

// Loads eight pictures from the first URL given (each asked for with a query
// of its own, so that none is shared), then one from the second, as the
// listener list, the chat and the account menu load avatars; reports the
// status of each once all have settled, or after 12 s.
Item {
    id: root
    property var pictures: []
    property var started: Date.now()

    Component {
        id: picture
        Image { cache: false }
    }

    function statuses() {
        var list = []
        for (var i = 0; i < pictures.length; ++i)
            list.push(pictures[i].status)
        return list
    }

    Timer {
        interval: 100
        repeat: true
        running: true
        onTriggered: {
            var list = root.statuses()
            var settled = list.every(function(status) { return status === Image.Ready || status === Image.Error })
            if (!settled && Date.now() - root.started < 12000)
                return
            running = false
            console.log("OD-TEST " + JSON.stringify({ event: "pictures", statuses: list }))
        }
    }

    Component.onCompleted: {
        var args = Qt.application.arguments
        var made = []
        for (var i = 0; i < 8; ++i)
            made.push(picture.createObject(root, { source: args[2] + "&picture=" + i }))
        made.push(picture.createObject(root, { source: args[3] }))
        pictures = made
    }
}
