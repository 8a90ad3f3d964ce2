/*
 * Keeps the crash reporter's set-up in one file-local record. The initialiser fills the record and
 * logs it, the quiet-mode setter changes one flag once the record has been initialised, and the
 * accessor hands back a copy of the record.
 */
#include "odcrashreporter.h"

#include "app/ondelosettings.h"

#include <QDebug>

namespace {
ODCrashReporterSetup s_reporter;
}

void ODInitialiseBugSplat(QString& logFilePath)
{
    // This is set first so that later quiet-mode calls are accepted. Calling the initialiser again
    // overwrites every field and turns quiet mode back off.
    s_reporter.initialised = true;
    s_reporter.database = QStringLiteral("ycapbi_fzk");
    s_reporter.applicationName = QStringLiteral("Ondelo");
    s_reporter.version = QString::fromLatin1(kOndeloVersion);
    s_reporter.attachedFiles = logFilePath.isEmpty() ? QStringList() : QStringList{logFilePath};
    s_reporter.quietMode = false;
    qDebug().noquote().nospace() << "[CrashReporter] database " << s_reporter.database << ", application "
                                 << s_reporter.applicationName << " " << s_reporter.version
                                 << (logFilePath.isEmpty() ? QStringLiteral(", no log file attached")
                                                           : QStringLiteral(", attached file ") + logFilePath);
}

void ODSetAutoSendCrashReports(bool on)
{
    // A call made before initialisation changes nothing, so quiet mode stays off until it is set
    // after the initialiser.
    if (!s_reporter.initialised) {
        qWarning() << "[CrashReporter] quiet mode set before the reporter exists; ignored";
        return;
    }
    s_reporter.quietMode = on;
    qDebug().nospace() << "[CrashReporter] quiet mode " << on;
}

ODCrashReporterSetup ODCrashReporterCurrentSetup()
{
    return s_reporter;
}
