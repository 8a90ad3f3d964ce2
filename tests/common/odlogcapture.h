#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Gathers every message logged in this process while it lives, in order,
// and passes each on to the handler that was installed before (QtTest's, or
// the application's). Captures may nest: each sees what is logged while it lives.
class ODLogCapture
{
public:
    ODLogCapture();
    ~ODLogCapture();

    ODLogCapture(const ODLogCapture&) = delete;
    ODLogCapture& operator=(const ODLogCapture&) = delete;

    QStringList lines() const;
    int count(const QString& line) const;
    bool contains(const QString& line) const { return count(line) > 0; }
};
