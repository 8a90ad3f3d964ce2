#pragma once

#include "odchildprocess.h"

#include <QProcess>
#include <QString>

// A private D-Bus daemon for one test (session configuration), stopped when
// the object goes. Point DBUS_SESSION_BUS_ADDRESS (and, to let it play the
// system bus too, DBUS_SYSTEM_BUS_ADDRESS) at address() before the first
// bus connection of the process.
class ODPrivateBus
{
public:
    ODPrivateBus() = default;
    ~ODPrivateBus();

    ODPrivateBus(const ODPrivateBus&) = delete;
    ODPrivateBus& operator=(const ODPrivateBus&) = delete;

    // With `serviceDir`, the bus starts on demand the services whose
    // .service files are there (the configuration goes there too).
    bool start(QString* error, const QString& serviceDir = QString());
    QString address() const { return m_address; }
    void applyToThisProcess(bool alsoAsSystemBus) const;

private:
    ODChildProcess m_daemon;
    QString m_address;
};

// Starts `program` and returns the first line it prints on standard output
// (a daemon telling where it listens); a null string when none comes in time.
QString odStartAndReadFirstLine(QProcess& process, const QString& program, const QStringList& arguments,
                                int timeoutMs = 20000);
