#pragma once

#include <QProcess>

// A helper program a test starts (X server, tray host, bus or sound server):
// killed by the kernel when the test process dies, so a test that crashes
// leaves nothing running behind it.
class ODChildProcess : public QProcess
{
public:
    using QProcess::QProcess;
    ~ODChildProcess() override;

protected:
    void setupChildProcess() override;
};
