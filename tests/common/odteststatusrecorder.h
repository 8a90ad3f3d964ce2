#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>

// Keeps every (status, seconds) report of a status signal shaped like
// statusChanged(QString, int) with the time it came, counted from attach.
class ODTestStatusRecorder
{
public:
    struct Report
    {
        QString status;
        int seconds = 0;
        qint64 atMs = 0;
    };

    // With `receiver`, reports are kept on the receiver's thread: for a
    // sender that lives on another thread (the engine).
    template <class Sender, class Signal>
    void attach(Sender* sender, Signal signal, QObject* receiver = nullptr)
    {
        m_clock.start();
        auto keep = [this](const QString& status, int seconds) {
            m_reports.append(Report{status, seconds, m_clock.elapsed()});
        };
        if (receiver)
            QObject::connect(sender, signal, receiver, keep);
        else
            QObject::connect(sender, signal, keep);
    }

    const QList<Report>& reports() const { return m_reports; }
    int size() const { return m_reports.size(); }
    Report at(int i) const { return m_reports.value(i); }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // "connected", "waiting 2", "reconnecting"...: one text per report.
    QStringList texts() const
    {
        QStringList list;
        for (const Report& report : m_reports)
            list << (report.status == QLatin1String("waiting")
                         ? report.status + QLatin1Char(' ') + QString::number(report.seconds)
                         : report.status);
        return list;
    }

    // Processes events until `count` reports in all have come.
    bool waitForCount(int count, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return m_reports.size() >= count; }, timeoutMs);
    }

    // Processes events until a report with this status comes after the first
    // `from` reports; its index, or -1.
    int waitFor(const QString& status, int from, int timeoutMs)
    {
        int found = -1;
        (void)QTest::qWaitFor(
            [&] {
                for (int i = from; i < m_reports.size(); ++i) {
                    if (m_reports.at(i).status == status) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

private:
    QElapsedTimer m_clock;
    QList<Report> m_reports;
};
