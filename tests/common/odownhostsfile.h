#pragma once

#include <QString>

// The calling thread, every thread it starts and every process it starts
// from now on, in a mount namespace of its own where `hostsFile` stands in
// for /etc/hosts, so that names resolve as the test says; nothing of it is
// seen outside. Threads started before keep the machine's file: a process
// that looks names up on other threads enters it before it starts any.
// Needs root.
class ODOwnHostsFile
{
public:
    explicit ODOwnHostsFile(const QString& hostsFile);
    ~ODOwnHostsFile();
    ODOwnHostsFile(const ODOwnHostsFile&) = delete;
    ODOwnHostsFile& operator=(const ODOwnHostsFile&) = delete;

    bool isValid() const { return m_mounted; }
    QString errorString() const { return m_error; }

private:
    int m_origin = -1;
    bool m_entered = false;
    bool m_mounted = false;
    QString m_error;
};
