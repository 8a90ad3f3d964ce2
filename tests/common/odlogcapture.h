#pragma once

#include <QStringList>
#include <QtGlobal>

// Gathers every message logged (from any thread) while it lives, in order,
// instead of printing it; the previous handler is restored on destruction.
// One at a time.
class ODLogCapture
{
public:
    ODLogCapture();
    ~ODLogCapture();

    ODLogCapture(const ODLogCapture&) = delete;
    ODLogCapture& operator=(const ODLogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& line) const;
    // Whether a line begins with `prefix`.
    bool containsPrefix(const QString& prefix) const;
    void clear();

private:
    QtMessageHandler m_previous;
};
