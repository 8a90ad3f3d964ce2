#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Gathers every message the process logs, from any thread, while it lives;
// the previous handler is put back afterwards. One at a time.
class ODTestLogCapture
{
public:
    ODTestLogCapture();
    ~ODTestLogCapture();
    ODTestLogCapture(const ODTestLogCapture&) = delete;
    ODTestLogCapture& operator=(const ODTestLogCapture&) = delete;

    QStringList lines() const;
    // Lines equal to `line`.
    int count(const QString& line) const;
    void clear();
    // Processes events until a line equal to `line` was logged.
    bool waitFor(const QString& line, int timeoutMs);

private:
    QtMessageHandler m_previous;
};
