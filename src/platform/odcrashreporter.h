#pragma once

#include <QString>
#include <QStringList>

// What the crash reporter was given. No crash-report service is reachable
// from this system, so the reporter keeps and logs its set-up and uploads nothing.
struct ODCrashReporterSetup
{
    bool initialised = false;
    QString database;
    QString applicationName;
    QString version;
    QStringList attachedFiles;
    bool quietMode = false;
};

// Called once at start-up, right after the application has tried to open its
// log file (also when that failed): the log goes with every report. An empty
// path (no log file opened) attaches nothing.
void ODInitialiseBugSplat(QString& logFilePath);
// Send reports without asking the user. Must follow ODInitialiseBugSplat.
void ODSetAutoSendCrashReports(bool on);

ODCrashReporterSetup ODCrashReporterCurrentSetup();
