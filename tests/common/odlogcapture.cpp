#include "odlogcapture.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Capture
{
    const ODLogCapture* owner;
    QStringList lines;
};

QMutex s_mutex;
// Every capture alive, oldest first; each sees every message.
QList<Capture> s_captures;
// The handler that was installed before the oldest capture.
QtMessageHandler s_previous = nullptr;

void gather(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&s_mutex);
        for (Capture& capture : s_captures)
            capture.lines << message;
        previous = s_previous;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

ODLogCapture::ODLogCapture()
{
    QMutexLocker locker(&s_mutex);
    if (s_captures.isEmpty())
        s_previous = qInstallMessageHandler(gather);
    s_captures.append(Capture{this, QStringList()});
}

ODLogCapture::~ODLogCapture()
{
    QMutexLocker locker(&s_mutex);
    for (int i = 0; i < s_captures.size(); ++i) {
        if (s_captures.at(i).owner == this) {
            s_captures.removeAt(i);
            break;
        }
    }
    if (s_captures.isEmpty()) {
        qInstallMessageHandler(s_previous);
        s_previous = nullptr;
    }
}

QStringList ODLogCapture::lines() const
{
    QMutexLocker locker(&s_mutex);
    for (const Capture& capture : s_captures) {
        if (capture.owner == this)
            return capture.lines;
    }
    return {};
}

int ODLogCapture::count(const QString& line) const
{
    return lines().count(line);
}
