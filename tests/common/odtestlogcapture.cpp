/*
 * Replaces Qt's message handler with one that appends only each message's text to a single
 * process-wide list under a mutex, so messages from every thread are kept; lines, count and
 * waitFor read copies of that list.
 */
#include "odtestlogcapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTest>

namespace {
QMutex s_mutex;
QStringList s_lines;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker locker(&s_mutex);
    s_lines << message;
}
} // namespace

ODTestLogCapture::ODTestLogCapture()
{
    clear();
    // Lines left over from an earlier capture are cleared before installing, and the handler found
    // here is put back by the destructor.
    m_previous = qInstallMessageHandler(captureMessage);
}

ODTestLogCapture::~ODTestLogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList ODTestLogCapture::lines() const
{
    QMutexLocker locker(&s_mutex);
    return s_lines;
}

int ODTestLogCapture::count(const QString& line) const
{
    return lines().count(line);
}

void ODTestLogCapture::clear()
{
    QMutexLocker locker(&s_mutex);
    s_lines.clear();
}

bool ODTestLogCapture::waitFor(const QString& line, int timeoutMs)
{
    return QTest::qWaitFor([&] { return count(line) > 0; }, timeoutMs);
}
