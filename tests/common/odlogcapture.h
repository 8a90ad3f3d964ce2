#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Collects every Qt log message of this process while it lives (and still
// lets the previous handler see them), so a test can ask how often a line
// was logged. Not for use across threads that outlive it.
class ODLogCapture
{
public:
    struct Entry {
        QtMsgType type;
        QString message;
    };

    ODLogCapture();
    ~ODLogCapture();
    ODLogCapture(const ODLogCapture&) = delete;
    ODLogCapture& operator=(const ODLogCapture&) = delete;

    QList<Entry> entries() const;
    // Messages equal to `message`, or containing it when `exact` is false.
    int count(const QString& message, bool exact = true) const;
    void clear();
};
