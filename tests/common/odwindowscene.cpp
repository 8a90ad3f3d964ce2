/*
 * Runs od-window with ODLOG set to 1 and reads the scene's reports back from the output that
 * ODTestProcess gathers. events() re-parses the whole output on each call, taking the JSON after
 * the "OD-TEST " marker on each line. The waits poll events() and let the process gather more
 * output between polls.
 */
#include "odwindowscene.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString kReportMarker = QStringLiteral("OD-TEST ");

QProcessEnvironment withEcho(QProcessEnvironment environment)
{
    environment.insert(QStringLiteral("ODLOG"), QStringLiteral("1"));
    return environment;
}

} // namespace

ODWindowScene::ODWindowScene(QProcessEnvironment environment)
    : m_process(QStringLiteral("od-window"), withEcho(std::move(environment)))
{
}

bool ODWindowScene::start(const QString& scenePath, const QStringList& sceneArguments)
{
    return m_process.start(QStringList{scenePath} + sceneArguments);
}

QList<QJsonObject> ODWindowScene::events(const QString& event)
{
    QList<QJsonObject> reports;
    const QStringList lines = m_process.output().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // The marker is searched anywhere in the line, so a prefix before it does not matter; text
        // after it that is not JSON gives an empty object, kept only when no event filter is
        // given.
        const int at = line.indexOf(kReportMarker);
        if (at < 0)
            continue;
        const QJsonObject report = QJsonDocument::fromJson(line.mid(at + kReportMarker.size()).toUtf8()).object();
        if (event.isEmpty() || report.value(QStringLiteral("event")).toString() == event)
            reports.append(report);
    }
    return reports;
}

bool ODWindowScene::waitForEvents(const QString& event, int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (events(event).size() >= count)
            return true;
        // Counts once more after the deadline or the program's exit, since the last output may
        // hold the missing reports.
        if (deadline.hasExpired() || !m_process.isRunning())
            return events(event).size() >= count;
        // A pattern that never matches: just gathers output for a while.
        m_process.waitForOutput(QRegularExpression(QStringLiteral("(?!)")),
                                int(qMin<qint64>(100, deadline.remainingTime())));
    }
}

QJsonObject ODWindowScene::waitForEvent(const QString& event, int timeoutMs)
{
    if (!waitForEvents(event, 1, timeoutMs))
        return QJsonObject();
    return events(event).first();
}
