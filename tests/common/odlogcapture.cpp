#include "odlogcapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex s_mutex;
QStringList s_lines;
QtMessageHandler s_previous = nullptr;

void gather(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&s_mutex);
        s_lines << message;
        previous = s_previous;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

ODLogCapture::ODLogCapture()
{
    QMutexLocker locker(&s_mutex);
    s_lines.clear();
    m_previous = qInstallMessageHandler(gather);
    s_previous = m_previous;
}

ODLogCapture::~ODLogCapture()
{
    qInstallMessageHandler(m_previous);
    QMutexLocker locker(&s_mutex);
    s_previous = nullptr;
}

QStringList ODLogCapture::lines() const
{
    QMutexLocker locker(&s_mutex);
    return s_lines;
}

int ODLogCapture::count(const QString& line) const
{
    QMutexLocker locker(&s_mutex);
    return s_lines.count(line);
}
