#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt log message of this process, from any thread, while it
// lives (and still lets the handler installed before the first capture, QtTest's
// or the application's, see them), so a test can ask how often a line was
// logged. Captures may nest: each sees what is logged while it lives.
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
    QStringList lines() const;
    // Messages equal to `message`, or containing it when `exact` is false.
    int count(const QString& message, bool exact = true) const;
    // Whether a message contains the text.
    bool contains(const QString& text) const { return count(text, false) > 0; }
    // Whether a message begins with `prefix`.
    bool containsPrefix(const QString& prefix) const;
    void clear();
    // Processes events until a message equal to `message` was logged.
    bool waitFor(const QString& message, int timeoutMs);

private:
    friend void odCaptureLogMessage(QtMsgType, const QMessageLogContext&, const QString&);
    QList<Entry> m_entries; // guarded by the captures' shared mutex
};
