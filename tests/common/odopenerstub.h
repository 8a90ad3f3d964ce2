#pragma once

#include <QString>
#include <QStringList>

class ODTestEnvironment;

// Replaces the desktop's opener (xdg-open) for this process and the programs
// it starts with a stub on PATH that notes each argument, one a line, in a
// log file inside the environment; nothing left in the environment names a
// desktop or a browser of its own. Returns the log's path, or an empty
// string when the stub could not be written.
QString odInstallOpenerStub(const ODTestEnvironment& environment);

// What the stub was asked to open so far, in order.
QStringList odOpenedByStub(const QString& logPath);
