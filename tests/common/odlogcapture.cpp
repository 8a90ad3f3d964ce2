#include "odlogcapture.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

QMutex s_mutex;
QStringList s_lines;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&s_mutex);
    s_lines << message;
}

} // namespace

ODLogCapture::ODLogCapture()
{
    clear();
    m_previous = qInstallMessageHandler(capture);
}

ODLogCapture::~ODLogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList ODLogCapture::lines() const
{
    QMutexLocker lock(&s_mutex);
    return s_lines;
}

bool ODLogCapture::contains(const QString& line) const
{
    return lines().contains(line);
}

bool ODLogCapture::containsPrefix(const QString& prefix) const
{
    const QStringList all = lines();
    return std::any_of(all.cbegin(), all.cend(), [&](const QString& line) { return line.startsWith(prefix); });
}

void ODLogCapture::clear()
{
    QMutexLocker lock(&s_mutex);
    s_lines.clear();
}
