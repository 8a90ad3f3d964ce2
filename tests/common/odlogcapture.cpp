#include "odlogcapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <algorithm>

namespace {

QMutex s_mutex;
QList<ODLogCapture::Entry> s_entries;
QtMessageHandler s_previous = nullptr;
bool s_active = false;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&s_mutex);
        if (s_active)
            s_entries.append({type, message});
    }
    if (s_previous)
        s_previous(type, context, message);
}

} // namespace

ODLogCapture::ODLogCapture()
{
    QMutexLocker lock(&s_mutex);
    Q_ASSERT(!s_active);
    s_entries.clear();
    s_active = true;
    s_previous = qInstallMessageHandler(captureMessage);
}

ODLogCapture::~ODLogCapture()
{
    qInstallMessageHandler(s_previous);
    QMutexLocker lock(&s_mutex);
    s_active = false;
    s_entries.clear();
}

QList<ODLogCapture::Entry> ODLogCapture::entries() const
{
    QMutexLocker lock(&s_mutex);
    return s_entries;
}

QStringList ODLogCapture::lines() const
{
    QStringList lines;
    for (const Entry& entry : entries())
        lines << entry.message;
    return lines;
}

int ODLogCapture::count(const QString& message, bool exact) const
{
    QMutexLocker lock(&s_mutex);
    int found = 0;
    for (const Entry& entry : s_entries)
        found += exact ? entry.message == message : entry.message.contains(message);
    return found;
}

void ODLogCapture::clear()
{
    QMutexLocker lock(&s_mutex);
    s_entries.clear();
}

bool ODLogCapture::waitFor(const QString& message, int timeoutMs)
{
    return QTest::qWaitFor([&] { return count(message) > 0; }, timeoutMs);
}

bool ODLogCapture::containsPrefix(const QString& prefix) const
{
    const QList<Entry> all = entries();
    return std::any_of(all.cbegin(), all.cend(), [&](const Entry& entry) { return entry.message.startsWith(prefix); });
}
