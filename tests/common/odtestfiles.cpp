/*
 * Test helpers for reading a whole file, for getting the mode bits of a path itself without
 * following a link, and for one shared pattern that matches the start of a log line.
 */
#include "odtestfiles.h"

#include <QFile>

#include <sys/stat.h>

QByteArray odReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int odFileMode(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The 07777 mask keeps the setuid, setgid and sticky bits as well as the rwx bits; the file
    // type bits are dropped.
    return int(info.st_mode & 07777);
}

const QRegularExpression& odLogLinePattern()
{
    // A function-local static is built once, on first call, and is then shared by every caller.
    static const QRegularExpression pattern(
        QStringLiteral("^\\[\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\\] \\[[DWCFU]\\] "));
    return pattern;
}
