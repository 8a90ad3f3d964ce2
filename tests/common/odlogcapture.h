#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Keeps every message logged while it lives (from any thread), in order, and
// passes each on to the handler it replaced. One at a time.
class ODLogCapture
{
public:
    ODLogCapture();
    ~ODLogCapture();

    QStringList lines() const;
    // Whether a line contains the text.
    bool contains(const QString& text) const;
    void clear();

private:
    QtMessageHandler m_previous;
};
