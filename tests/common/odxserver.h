#pragma once

#include "odchildprocess.h"

class ODTestEnvironment;

#include <QString>

// A private X server (Xvfb, 1280x1024x24, no TCP) for tests that need real
// windows, the clipboard or screenshots; it dies with the test process.
// start() returns the display name (":N"), empty when the server did not come.
class ODXServer
{
public:
    QString start();
    // start(), then DISPLAY and the xcb platform for this process; false when no server came.
    bool startForThisProcess();

private:
    ODChildProcess m_server;
};

// The start of a test program with real windows: its private environment
// applied, then its own X server; false (after saying why) when either fails.
bool odPrepareDisplayTest(const ODTestEnvironment& environment, ODXServer& server);
