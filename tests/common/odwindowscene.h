#pragma once

#include "odtestprocess.h"

#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of od-window on a test's own QML scene: the program's real
// start-up (core objects, window object, engine) with the scene as the root
// document. The scene reports what it saw by logging
//     console.log("OD-TEST " + JSON.stringify({event: "name", ...}))
// and the test reads those reports from the program's echoed log, so the
// judgement stays in the test. The scene gets the arguments after its path in
// Qt.application.arguments (from index 2 on).
class ODWindowScene
{
public:
    explicit ODWindowScene(QProcessEnvironment environment);

    bool start(const QString& scenePath, const QStringList& sceneArguments = {});

    // The first report of `event` (waiting for it), or an empty object when
    // none came in time or the program ended without one.
    QJsonObject waitForEvent(const QString& event, int timeoutMs = 30000);
    // Waits until `event` was reported `count` times; false on time-out.
    bool waitForEvents(const QString& event, int count, int timeoutMs = 30000);
    // Every report so far, oldest first; only those of `event` when given.
    QList<QJsonObject> events(const QString& event = QString());

    ODTestProcess& process() { return m_process; }
    QString output() { return m_process.output(); }

private:
    ODTestProcess m_process;
};
