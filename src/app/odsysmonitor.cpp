#include "app/odsysmonitor.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>

#include <sys/statvfs.h>

SysMonitor::SysMonitor(QObject* parent)
    : QObject(parent)
{
}

unsigned int SysMonitor::GetFreeDiskSpace()
{
    return GetFreeDiskSpace(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

unsigned int SysMonitor::GetFreeDiskSpace(const QString& path)
{
    struct statvfs info = {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        qDebug() << "GetFreeDiskSpace() failed";
        return kFreeSpaceUnknown;
    }
    // In 64 bits before the division: block counts of a large disk overflow 32.
    const quint64 mebibytes = (quint64(info.f_bavail) * quint64(info.f_frsize)) >> 20;
    // A free space beyond what the 32-bit answer holds is plenty; never let it
    // wrap around to a small number.
    return mebibytes >= kFreeSpaceUnknown ? kFreeSpaceUnknown - 1 : unsigned(mebibytes);
}

void SysMonitor::updateSysMonitor()
{
    const unsigned int freeMiB = GetFreeDiskSpace();
    if (freeMiB == kFreeSpaceUnknown)
        return;
    qDebug() << "[SysMonitor] Free Disk Space:" << freeMiB << "Megabytes";
    if (freeMiB <= kAbortAtOrBelowMiB) {
        qDebug() << "[SysMonitor] Run out of disk space, abort disk recording";
        emit abortDiskRecording();
    }
}
