#include "recordings/odopenrecordings.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex s_mutex;
// By path, with a count: a broadcast continued under its uid makes a new
// recorder for the same file while the old one may not have let go yet.
QHash<QString, int> s_open;

QString key(const QString& filename)
{
    return QDir::cleanPath(QFileInfo(filename).absoluteFilePath());
}

} // namespace

void ODOpenRecordings::add(const QString& filename)
{
    if (filename.isEmpty())
        return;
    QMutexLocker locker(&s_mutex);
    ++s_open[key(filename)];
}

void ODOpenRecordings::remove(const QString& filename)
{
    if (filename.isEmpty())
        return;
    QMutexLocker locker(&s_mutex);
    const auto it = s_open.find(key(filename));
    if (it == s_open.end())
        return;
    if (--it.value() <= 0)
        s_open.erase(it);
}

bool ODOpenRecordings::contains(const QString& filename)
{
    if (filename.isEmpty())
        return false;
    QMutexLocker locker(&s_mutex);
    return s_open.contains(key(filename));
}
