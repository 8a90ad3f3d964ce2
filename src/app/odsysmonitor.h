#pragma once

#include <QObject>
#include <QString>

// Checks the free space where recordings are written and asks the engine to
// stop writing the broadcast recording before the disk is full.
class SysMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr unsigned int kFreeSpaceUnknown = 0xFFFFFFFFu;
    static constexpr unsigned int kAbortAtOrBelowMiB = 100;
    static constexpr int kCheckIntervalMs = 60000;

    explicit SysMonitor(QObject* parent = nullptr);

    // Free MiB for unprivileged users on the file system holding the
    // application data folder (where recordings go), or kFreeSpaceUnknown.
    static unsigned int GetFreeDiskSpace();
    // The same for the file system holding `path`.
    static unsigned int GetFreeDiskSpace(const QString& path);

public slots:
    void updateSysMonitor();

signals:
    void abortDiskRecording();
};
