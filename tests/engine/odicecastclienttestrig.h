#pragma once

#include "common/odlogcapture.h"
#include "common/odtestsourceserver.h"
#include "common/odteststatusrecorder.h"
#include "engine/odicecastclient.h"

// One client with a server of the test's own, its log and its statuses.
struct ODIcecastClientTestRig
{
    static QString host() { return QStringLiteral("127.0.0.1"); }
    static QString mount() { return QStringLiteral("/live"); }
    static constexpr const char* kNoReply = "";

    // The server's reply to a complete request; empty: it says nothing.
    explicit ODIcecastClientTestRig(const QByteArray& reply = "HTTP/1.0 200 OK\r\n\r\n")
    {
        server.setReply(reply);
        statuses.attach(&client, &ODIcecastClient::statusChanged);
    }

    bool start()
    {
        if (!server.isListening() && !server.listen())
            return false;
        client.start(host(), server.port(), mount());
        return true;
    }

    // Started and "connected".
    bool startBroadcasting()
    {
        return start() && statuses.waitForCount(1, 10000) && statuses.texts() == QStringList{"connected"};
    }

    qlonglong write(QByteArray bytes)
    {
        return client.write(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    }

    ODTestSourceServer server;
    ODLogCapture log; // before the client, to hear its first line
    ODIcecastClient client;
    ODTestStatusRecorder statuses;
};
