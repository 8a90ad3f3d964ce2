#include "odlogcapture.h"

namespace {

QMutex s_mutex;
QStringList s_lines;
QtMessageHandler s_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&s_mutex);
        s_lines << message;
    }
    if (s_previous)
        s_previous(type, context, message);
}

} // namespace

ODLogCapture::ODLogCapture()
{
    clear();
    m_previous = qInstallMessageHandler(capture);
    QMutexLocker lock(&s_mutex);
    s_previous = m_previous;
}

ODLogCapture::~ODLogCapture()
{
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&s_mutex);
    s_previous = nullptr;
}

QStringList ODLogCapture::lines() const
{
    QMutexLocker lock(&s_mutex);
    return s_lines;
}

bool ODLogCapture::contains(const QString& text) const
{
    QMutexLocker lock(&s_mutex);
    for (const QString& line : qAsConst(s_lines)) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void ODLogCapture::clear()
{
    QMutexLocker lock(&s_mutex);
    s_lines.clear();
}
