/*
 * Sends every Qt message through one handler shared by all live ODLogCapture objects. The first
 * capture installs the handler and saves the earlier one, and the last capture to go puts the
 * earlier one back. One mutex guards the capture list, the saved handler and each capture's
 * entries, so readers work on a copy taken under the lock.
 */
#include "odlogcapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <algorithm>

namespace {

QMutex s_mutex;
QList<ODLogCapture*> s_captures;
QtMessageHandler s_previous = nullptr;

} // namespace

void odCaptureLogMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous;
    {
        QMutexLocker lock(&s_mutex);
        for (ODLogCapture* capture : qAsConst(s_captures))
            capture->m_entries.append({type, message});
        previous = s_previous;
    }
    // The earlier handler runs only after the lock is released, so it never runs while the mutex
    // is held.
    if (previous)
        previous(type, context, message);
}

ODLogCapture::ODLogCapture()
{
    QMutexLocker lock(&s_mutex);
    if (s_captures.isEmpty())
        s_previous = qInstallMessageHandler(odCaptureLogMessage);
    s_captures.append(this);
}

ODLogCapture::~ODLogCapture()
{
    QMutexLocker lock(&s_mutex);
    s_captures.removeOne(this);
    if (s_captures.isEmpty()) {
        qInstallMessageHandler(s_previous);
        s_previous = nullptr;
    }
}

QList<ODLogCapture::Entry> ODLogCapture::entries() const
{
    QMutexLocker lock(&s_mutex);
    return m_entries;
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
    int found = 0;
    for (const Entry& entry : entries())
        found += exact ? entry.message == message : entry.message.contains(message);
    return found;
}

bool ODLogCapture::containsPrefix(const QString& prefix) const
{
    const QList<Entry> all = entries();
    return std::any_of(all.cbegin(), all.cend(), [&](const Entry& entry) { return entry.message.startsWith(prefix); });
}

void ODLogCapture::clear()
{
    QMutexLocker lock(&s_mutex);
    m_entries.clear();
}

bool ODLogCapture::waitFor(const QString& message, int timeoutMs)
{
    // Polls through QTest::qWaitFor, which processes events between checks, and looks for an exact
    // match.
    return QTest::qWaitFor([&] { return count(message) > 0; }, timeoutMs);
}
