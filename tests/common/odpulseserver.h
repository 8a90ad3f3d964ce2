#pragma once

#include "odchildprocess.h"

#include <QString>
#include <QStringList>

// A private PulseAudio sound server for one test: its own socket, runtime
// folder and log under `folder`, anonymous access, never exiting when idle.
// `configLines` are further lines of its start-up script (null sinks and
// sources, for example "load-module module-null-sink sink_name=ci_sink").
// Stopped when the object goes.
class ODPulseServer
{
public:
    ODPulseServer(const QString& folder, const QStringList& configLines);
    ~ODPulseServer();

    ODPulseServer(const ODPulseServer&) = delete;
    ODPulseServer& operator=(const ODPulseServer&) = delete;

    // Starts the server and waits until it answers; the reason on failure.
    bool start(QString* error);
    void stop();

    // What PULSE_SERVER must say for clients to reach it.
    QString address() const;
    // Points the clients of this process (and the programs it starts) at the server.
    void applyToThisProcess() const;

    // Runs pactl against this server; its standard output (empty, never null,
    // when it printed nothing), or a null string on failure.
    QString pactl(const QStringList& arguments) const;

private:
    QString m_folder;
    QStringList m_configLines;
    ODChildProcess m_server;
};
