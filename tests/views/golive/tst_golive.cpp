// The go-live control, the broadcast status and the quality choice, on the
// real program (od-window) with its real engine, beside the service stand-in
// and its icecast2. The scene reports every call it makes on the window
// object, every dialog and analytics event; where the engine's own signals
// cannot be provoked on demand (reconnection reports, a recovery offer) the
// scene emits them.

#include "common/odopenerstub.h"
#include "common/odsqlite3.h"
#include "common/odtestenvironment.h"
#include "common/odteststandin.h"
#include "common/odwindowscene.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// Turns any text into a JavaScript string literal for splicing into scene commands. It wraps the
// text in a one-element JSON array, serializes it compactly and cuts off the brackets, so quotes,
// backslashes and control characters come out escaped. For example, He said "hi" becomes ["He said
// \"hi\""], and then "He said \"hi\"" with its surrounding quotes.
QString jsString(const QString& text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

// Drives the running program through a command file. run() appends one JSON line holding an id and
// a script, then waits for the scene's "done" event with that id. Checks take a mark (an index
// into the scene's event list) or a log position on m_standin before an action. Afterwards they
// read only what came later: window calls, modals and analytics from the scene, and requests from
// the service's log.
class TestGoLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void titleAndCategory_data();
    void titleAndCategory();
    void tooLongTitleIsRefusedBeforeTheDoubleClickTest();
    void doubleClickIsIgnored();
    void creationErrors_data();
    void creationErrors();
    void idsThatAreNoServiceIdStartNothing_data();
    void idsThatAreNoServiceIdStartNothing();
    void hungCreationFailsAndAllowsAnotherTry();
    void noticeWithMoreButtonsThanUrls();
    void qualityWithoutStoredOptionsSendsNothing();
    void lateCreationAnswer_data();
    void lateCreationAnswer();
    void liveBroadcastFromStartToStop();
    void reconnectionBar();
    void statusBarMessages();
    void refusedConnectionWindsTheEngineDown_data();
    void refusedConnectionWindsTheEngineDown();
    void forcedStopWithoutLiveRecord();
    void forcedStopWhileLive();
    void stopEndsTheHeldBroadcastOnce();
    void stopReportsOfAnotherBroadcastAreIgnored();
    void stopAnswers_data();
    void stopAnswers();
    void refusedTokensKeepTheStopsOwn_data();
    void refusedTokensKeepTheStopsOwn();
    void stopRefusals_data();
    void stopRefusals();
    void refusedTokenHandedOutAgain();
    void creationAnsweredAfterItsControlHasGone_data();
    void creationAnsweredAfterItsControlHasGone();
    void recovery_data();
    void recovery();
    void staticEncoder();
    void cleanupTestCase();

private:
    // Returns whatever the script returns, so a script meant to yield a value must use `return`. A
    // command that cannot be written, or that gets no "done" report in time, gives an undefined
    // QJsonValue, which reads as false, 0 or "" afterwards.
    QJsonValue run(const QString& js, int timeoutMs = 30000);
    // Re-runs the script until it returns something truthy or the deadline passes.
    bool waitFor(const QString& js, int timeoutMs = 30000);
    // Reports of one kind since the mark, as "name args..." for calls.
    QStringList callsSince(int mark);
    // Scene events of one kind from index `mark` onwards, in the order reported.
    QList<QJsonObject> eventsSince(int mark, const QString& event);
    // Requests on the API listener whose method matches exactly and whose path matches
    // `pathPattern`. The pattern is a regular expression anchored at both ends, not a literal
    // path.
    QJsonArray requestsSince(int logMark, const QString& method, const QString& pathPattern);
    // Queues one scripted answer on the service's API listener; the spec says which method and
    // path it applies to.
    void script(const QJsonObject& spec);
    // The current length of the scene's event list. Passing it later to eventsSince or callsSince
    // limits them to what was reported after this point.
    int mark() { return m_scene->events().size(); }
    // Sets the title, presses the control and waits up to 60 s for the scene to report it is
    // broadcasting. Returns an empty object if that never happens.
    QJsonObject goLive(const QString& title);
    void stopLive();
    // Polls for at least `count` modal events after `mark`. Each pass lets the scene report for up
    // to 100 ms before counting again, for 30 s in all. Callers check the exact number themselves.
    bool waitForModal(int mark, int count = 1)
    {
        QDeadlineTimer deadline(30000);
        while (eventsSince(mark, QStringLiteral("modal")).size() < count && !deadline.hasExpired())
            m_scene->waitForEvents(QStringLiteral("(none)"), 1, 100);
        return eventsSince(mark, QStringLiteral("modal")).size() >= count;
    }
    // The stand-in logs a request once answered: waits for `count` of them.
    QJsonArray waitForRequests(int logMark, const QString& method, const QString& pathPattern, int count = 1)
    {
        QDeadlineTimer deadline(30000);
        QJsonArray found = requestsSince(logMark, method, pathPattern);
        while (found.size() < count && !deadline.hasExpired()) {
            QTest::qWait(100);
            found = requestsSince(logMark, method, pathPattern);
        }
        return found;
    }
    // True when the scene reports zero open modals.
    bool noDialogs() { return run(QStringLiteral("return scene.openModals()")).toInt() == 0; }
    // Returns the Authorization header value of a logged request, or an empty string if there is
    // none. HTTP header names are case-insensitive, so the name is matched without regard to case.
    static QString authorizationOf(const QJsonValue& entry)
    {
        const QJsonObject headers = entry.toObject().value(QStringLiteral("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0)
                return it.value().toString();
        }
        return QString();
    }

    // Supplies the temporary and application-data folders and the process environment that both
    // programs start from.
    ODTestEnvironment m_environment;
    // The scripted service: it answers API calls as scripted (or by default), and keeps a log of
    // every request with its reply.
    std::unique_ptr<ODTestStandin> m_standin;
    std::unique_ptr<ODWindowScene> m_scene;
    // A JSON-lines file that run() appends to; the scene reads each new line as a command.
    QString m_commandFile;
    // The file the opener stub writes to; odOpenedByStub reads from it which URLs the program
    // asked to open.
    QString m_openerLog;
    // The session's token the scene speaks with.
    QString m_token;
    // Grows by one per command, so each "done" report can be matched to exactly one run() call.
    int m_commandId = 0;
    // A local port that was bound and then released. Nothing listens on it once the probe is gone,
    // so a connection there is refused.
    quint16 m_closedPort = 0;
};

// Installs the opener stub and starts the service first, since the scene is given its API host and
// a token it issued. It then finds a closed port, creates an empty command file and starts the
// scene. The steps that follow need the scene's "completion" event before any command is run.
void TestGoLive::initTestCase()
{
    QVERIFY(m_environment.isValid());
    m_openerLog = odInstallOpenerStub(m_environment);
    QVERIFY(!m_openerLog.isEmpty());
    m_standin = std::make_unique<ODTestStandin>(m_environment.processEnvironment(),
                                                m_environment.tempDir() + QStringLiteral("/standin"));
    QVERIFY2(m_standin->start(true), qPrintable(m_standin->output()));
    {
        // The server lives only inside this block. Its destructor closes the port, so the number
        // that is kept names a port with no listener.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        m_closedPort = probe.serverPort();
    }
    m_commandFile = m_environment.tempDir() + QStringLiteral("/commands.jsonl");
    // Opening write-only creates the file, or empties one left over, so the scene starts with no
    // pending commands.
    QFile(m_commandFile).open(QIODevice::WriteOnly);
    QProcessEnvironment environment = m_environment.processEnvironment();
    // Qt's QML XMLHttpRequest refuses to read local files unless this variable is set.
    environment.insert(QStringLiteral("QML_XHR_ALLOW_FILE_READ"), QStringLiteral("1"));
    m_standin->trustIn(environment);
    m_scene = std::make_unique<ODWindowScene>(environment);
    // Token for user 1; the scene uses it for every API call, and the `/app` checks in the refusal
    // cases are matched against it.
    m_token = m_standin->issueToken(1);
    QVERIFY(m_scene->start(QStringLiteral(OD_GOLIVE_SCENE), {m_standin->apiHost(), m_token, m_commandFile}));
    // On failure the scene's whole output is printed as the message.
    QVERIFY2(!m_scene->waitForEvent(QStringLiteral("completion")).isEmpty(), qPrintable(m_scene->output()));
}

// Runs before every case. It demands that the previous case left no dialog and no broadcast, then
// clears the title, category and static encoder. It also deletes every scripted answer still
// queued, so each case starts from the service's default replies.
void TestGoLive::init()
{
    // Starts from an empty modal count: later cases count modals and would be thrown off by one
    // left open.
    QVERIFY(noDialogs());
    QCOMPARE(run(QStringLiteral("return scene.isBroadcasting || scene.currentBroadcastUid !== ''")).toBool(), false);
    // A category of -1 means none is chosen. The titleAndCategory rows show that then 36 is sent,
    // while 0 counts as a category.
    run(QStringLiteral("scene.inputTitle.text = ''; scene.listCategories.currentId = -1;"
                       "scene.settings.staticEncoderType = ''; scene.settings.staticEncoderOptions = null"));
    m_standin->control("DELETE", QStringLiteral("/script"));
}

// The answerModal(-1) loop closes every open dialog. Then, if the scene still holds a broadcast,
// it stops it and closes the dialogs that the stop opens.
void TestGoLive::cleanup()
{
    // A failed case leaves no dialog or broadcast behind for the next one.
    while (run(QStringLiteral("return scene.answerModal(-1)")).toBool()) {
    }
    if (run(QStringLiteral("return scene.isBroadcasting || scene.currentBroadcastUid !== ''")).toBool()) {
        // The same call that stopLive makes with `false`, here with `true`. The loop after it
        // catches whatever dialogs the stop leaves open.
        run(QStringLiteral("scene.control.stopBroadcast(true)"));
        waitFor(QStringLiteral("return !scene.isBroadcasting && scene.currentBroadcastUid === ''"));
        while (run(QStringLiteral("return scene.answerModal(-1)")).toBool()) {
        }
    }
}

// Writes one command and waits for its reply. Each pass scans every "done" report for the id, so a
// report that arrived before the wait began is still found.
QJsonValue TestGoLive::run(const QString& js, int timeoutMs)
{
    // Pre-increment: the first command gets id 1, and no two commands share an id.
    const int id = ++m_commandId;
    QFile file(m_commandFile);
    if (!file.open(QIODevice::Append))
        return QJsonValue();
    // One compact JSON object per line. The newline marks the end of the command for the reader.
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("js"), js}})
                   .toJson(QJsonDocument::Compact) + '\n');
    // Closed before waiting, so the command is flushed to disk where the scene can read it.
    file.close();
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        for (const QJsonObject& done : m_scene->events(QStringLiteral("done"))) {
            if (done.value(QStringLiteral("id")).toInt() != id)
                continue;
            // A failed script still returns its (usually undefined) result. The warning keeps the
            // error in the test log for a maintainer.
            if (done.contains(QStringLiteral("error")))
                qWarning() << "scene command failed:" << js << done.value(QStringLiteral("error")).toString();
            return done.value(QStringLiteral("result"));
        }
        // Lets up to 100 ms pass while the scene reports, then scans again.
        m_scene->waitForEvents(QStringLiteral("done"), id, 100);
    }
    qWarning() << "scene command timed out:" << js;
    return QJsonValue();
}

// Each poll is itself a run() with its own 30 s limit, and the deadline is checked only between
// polls. A hung scene can therefore stretch the wait past `timeoutMs`.
bool TestGoLive::waitFor(const QString& js, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (run(js).toBool())
            return true;
        QTest::qWait(100);
    }
    return false;
}

// A mark at or past the end of the list gives an empty result.
QList<QJsonObject> TestGoLive::eventsSince(int mark, const QString& event)
{
    QList<QJsonObject> found;
    const QList<QJsonObject> all = m_scene->events();
    for (int i = mark; i < all.size(); ++i) {
        if (all.at(i).value(QStringLiteral("event")).toString() == event)
            found.append(all.at(i));
    }
    return found;
}

// Builds one line per window call: the name, then each argument after a space. String arguments go
// in as they are; any other value goes in as compact JSON. For example, the number 0 gives
// "updateEncoderBps 0", and an object gives {"bits_per_second":64000}.
QStringList TestGoLive::callsSince(int mark)
{
    QStringList calls;
    for (const QJsonObject& call : eventsSince(mark, QStringLiteral("call"))) {
        QString text = call.value(QStringLiteral("name")).toString();
        for (const QJsonValue& argument : call.value(QStringLiteral("args")).toArray()) {
            // The same one-element-array trick as jsString, applied to a non-string value.
            text += QLatin1Char(' ')
                    + (argument.isString() ? argument.toString()
                                           : QString::fromUtf8(QJsonDocument(QJsonArray{argument})
                                                                   .toJson(QJsonDocument::Compact)).mid(1).chopped(1));
        }
        calls.append(text);
    }
    return calls;
}

// Compares the path as the service logged it, percent-encoding included. For example, the pattern
// ".*stop" matches "/broadcasts/a%2Fb/stop".
QJsonArray TestGoLive::requestsSince(int logMark, const QString& method, const QString& pathPattern)
{
    QJsonArray found;
    // The pattern is not escaped. A uid spliced into it keeps any regular-expression meaning its
    // characters have, though every uid used here is made of letters, digits and dashes.
    const QRegularExpression pattern(QLatin1Char('^') + pathPattern + QLatin1Char('$'));
    for (const QJsonValue& entry : m_standin->log(logMark)) {
        const QJsonObject object = entry.toObject();
        if (object.value(QStringLiteral("kind")).toString() == QLatin1String("request")
            && object.value(QStringLiteral("listener")).toString() == QLatin1String("api")
            && object.value(QStringLiteral("method")).toString() == method
            && pattern.match(object.value(QStringLiteral("path")).toString()).hasMatch())
            found.append(object);
    }
    return found;
}

// Every answer scripted from here goes to the API listener. Any other status than 200 from the
// control call counts as a failed check. QVERIFY here leaves only this helper, so the calling case
// goes on after the failure is recorded.
void TestGoLive::script(const QJsonObject& spec)
{
    int status = 0;
    QJsonObject withListener = spec;
    withListener.insert(QStringLiteral("listener"), QStringLiteral("api"));
    m_standin->control("POST", QStringLiteral("/script"), withListener, &status);
    QVERIFY2(status == 200, qPrintable(QString::number(status)));
}

// Goes live through the control and waits until the engine reports the
// connection; returns the stand-in's creation request.
QJsonObject TestGoLive::goLive(const QString& title)
{
    // Taken before the press, so the creation request this press causes is inside the range
    // searched.
    const int logMark = m_standin->logPosition();
    run(QStringLiteral("scene.inputTitle.text = %1; scene.control.toggle()").arg(jsString(title)));
    // 60 s covers the creation reply and the engine's connection to icecast2.
    if (!waitFor(QStringLiteral("return scene.isBroadcasting"), 60000))
        return QJsonObject();
    const QJsonArray created = waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts"));
    // If several creation requests fall in the range, the newest is the one that made this
    // broadcast.
    return created.isEmpty() ? QJsonObject() : created.last().toObject();
}

// Asks for the stop with `false` and waits until the scene holds no broadcast. It fails the
// calling case if that takes longer than 30 s.
void TestGoLive::stopLive()
{
    run(QStringLiteral("scene.control.stopBroadcast(false)"));
    QVERIFY(waitFor(QStringLiteral("return !scene.isBroadcasting && scene.currentBroadcastUid === ''")));
}

// Rows give what is typed into the field, the category chosen, and whether the user has an event
// running or due. They then give the title and category_id that the creation request must carry.
// The rows cover four cases: an empty field falls back to the event's title, or else to
// "<username> on Ondelo"; no category (-1) sends 36; category 0 is sent as 0; and exactly 100
// characters are accepted.
void TestGoLive::titleAndCategory_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("category");
    QTest::addColumn<bool>("withEvent");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("categoryId");

    const QString hundred = QString(100, QLatin1Char('x'));
    QTest::newRow("field and category") << QStringLiteral("Morning show") << 7 << true << QStringLiteral("Morning show") << 7;
    QTest::newRow("no category") << QStringLiteral("Morning show") << -1 << false << QStringLiteral("Morning show") << 36;
    QTest::newRow("category 0 is a category") << QStringLiteral("Zero") << 0 << false << QStringLiteral("Zero") << 0;
    // With events, "Soon on air" starts 590 s from now and gives the title, while "Long past",
    // which ended an hour ago, does not. Without events, "Too far ahead" at 700 s is not used. The
    // cut-off lies between those two offsets.
    QTest::newRow("event running or due") << QString() << 7 << true << QStringLiteral("Soon on air") << 7;
    // The user set up by the case is named 'demo', which gives "demo on Ondelo".
    QTest::newRow("default title") << QString() << 7 << false << QStringLiteral("demo on Ondelo") << 7;
    QTest::newRow("100 characters") << hundred << 7 << false << hundred << 7;
}

// A reply whose success is exactly false ends it silently: the request is all.
void TestGoLive::titleAndCategory()
{
    QFETCH(QString, field);
    QFETCH(int, category);
    QFETCH(bool, withEvent);
    QFETCH(QString, title);
    QFETCH(int, categoryId);

    // Timestamps are relative to the moment of the case, so the event windows hold whenever it
    // runs.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonArray events = withEvent
        ? QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Long past")},
                                 {QStringLiteral("starts_at_timestamp"), now - 7200},
                                 {QStringLiteral("ends_at_timestamp"), now - 3600}},
                     QJsonObject{{QStringLiteral("title"), QStringLiteral("Soon on air")},
                                 {QStringLiteral("starts_at_timestamp"), now + 590},
                                 {QStringLiteral("ends_at_timestamp"), now + 4000}}}
        : QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Too far ahead")},
                                 {QStringLiteral("starts_at_timestamp"), now + 700},
                                 {QStringLiteral("ends_at_timestamp"), now + 4000}}};
    // Replaces the user's events through the scene's user object. They are cleared again at the
    // end of the case, so later cases see a user without events.
    run(QStringLiteral("scene.currentUser.update({id: 1, username: 'demo', events: %1})")
            .arg(QString::fromUtf8(QJsonDocument(events).toJson(QJsonDocument::Compact))));
    run(QStringLiteral("scene.listCategories.currentId = %1").arg(category));
    // A reply with success exactly false ends the attempt right after the request, so only the
    // request body is checked.
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("status"), 200}, {QStringLiteral("body"), QJsonObject{{QStringLiteral("success"), false}}}});

    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    run(QStringLiteral("scene.inputTitle.text = %1; scene.control.toggle()").arg(jsString(field)));
    // Waits for the program's own log line, because a silent abort leaves no dialog or event to
    // wait for.
    QVERIFY(m_scene->process().waitForOutput(
        QStringLiteral("Server broadcast response reporting failure: ABORTING BROADCAST"), 30000));
    const QJsonArray created = waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts"));
    QCOMPARE(created.size(), 1);
    const QJsonObject request = created.at(0).toObject();
    // The service reports no deviations in the request it received.
    QCOMPARE(request.value(QStringLiteral("deviations")).toArray(), QJsonArray());
    const QJsonObject broadcast = request.value(QStringLiteral("body")).toObject().value(QStringLiteral("broadcast")).toObject();
    QCOMPARE(broadcast.value(QStringLiteral("title")).toString(), title);
    // toInt(-1) makes a missing or non-numeric category_id read as -1, so it cannot pass as 0.
    QCOMPARE(broadcast.value(QStringLiteral("category_id")).toInt(-1), categoryId);
    QCOMPARE(broadcast.value(QStringLiteral("protocol")).toString(), QStringLiteral("icecast"));
    // The test flag is sent as the string "false", not as a JSON boolean.
    QCOMPARE(broadcast.value(QStringLiteral("test")), QJsonValue(QStringLiteral("false")));
    // Silent: no window calls, no dialog, and nothing left in flight.
    QCOMPARE(callsSince(sceneMark), QStringList());
    QVERIFY(noDialogs());
    QCOMPARE(run(QStringLiteral("return scene.control.broadcastIsStarting")).toBool(), false);
    run(QStringLiteral("scene.currentUser.update({id: 1, username: 'demo', events: []})"));
}

// The title check runs before the double-click check. Even with a creation marked as in flight, a
// 101-character title opens the "too long" dialog, and nothing is sent or reported.
void TestGoLive::tooLongTitleIsRefusedBeforeTheDoubleClickTest()
{
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    // Even with a request in flight, the title test answers first.
    run(QStringLiteral("scene.control.broadcastIsStarting = true"));
    // 101 characters: one past the longest title that titleAndCategory accepts.
    run(QStringLiteral("scene.inputTitle.text = %1; scene.control.toggle()").arg(jsString(QString(101, QLatin1Char('y')))));
    // Read at once, without waiting, because the dialog opens inside the same command as the
    // press.
    const QList<QJsonObject> modals = eventsSince(sceneMark, QStringLiteral("modal"));
    QCOMPARE(modals.size(), 1);
    QCOMPARE(modals.at(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("Your broadcast title is too long"));
    QCOMPARE(modals.at(0).value(QStringLiteral("textDetails")).toString(),
             QStringLiteral("The current broadcast title exceeds 100 characters. Please use a shorter title before going live."));
    QCOMPARE(modals.at(0).value(QStringLiteral("buttons")).toArray(), QJsonArray{QStringLiteral("Got it")});
    QVERIFY(!m_scene->output().contains(QStringLiteral("Double click on broadcast button detected")));
    // Clears the fake in-flight state before closing the dialog, so the cases that follow start
    // with nothing in flight.
    run(QStringLiteral("scene.control.broadcastIsStarting = false; scene.answerModal(0)"));
    // Half a second for a request to appear, if the press had sent one.
    QTest::qWait(500);
    QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts")).size(), 0);
    QVERIFY(eventsSince(sceneMark, QStringLiteral("analytics")).isEmpty());
}

// The creation reply is held back 2 s, so the second press arrives while the first request is in
// flight. It must only be logged as a double click.
void TestGoLive::doubleClickIsIgnored()
{
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("delay"), 2}, {QStringLiteral("status"), 200},
            {QStringLiteral("body"), QJsonObject{{QStringLiteral("success"), false}}}});
    const int logMark = m_standin->logPosition();
    run(QStringLiteral("scene.inputTitle.text = 'Twice'; scene.control.toggle(); scene.control.toggle()"));
    QVERIFY(m_scene->process().waitForOutput(
        QStringLiteral("Double click on broadcast button detected. Ignoring this click."), 30000));
    QVERIFY(m_scene->process().waitForOutput(
        QStringLiteral("Server broadcast response reporting failure: ABORTING BROADCAST"), 30000));
    QCOMPARE(waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts")).size(), 1);
    // Waits a further second, so a second request would have time to show up in the log.
    QTest::qWait(1000);
    QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts")).size(), 1);
}

// A 500 with a plain error string, and a 422 whose error object has a type other than a notice.
// Both count as a failed request.
void TestGoLive::creationErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("body");

    QTest::newRow("500") << 500 << QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}};
    QTest::newRow("422 other type") << 422 << QJsonObject{{QStringLiteral("error"),
        QJsonObject{{QStringLiteral("type"), QStringLiteral("validation")}, {QStringLiteral("title"), QStringLiteral("No")}}}};
}

// A refused creation opens the generic network error dialog. It also makes exactly one window
// call, startBroadcastingFailed, and sends an "api_failed" analytics event as the second of two.
// The program logs the parsed error response, and nothing stays in flight.
void TestGoLive::creationErrors()
{
    QFETCH(int, status);
    QFETCH(QJsonObject, body);
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("status"), status}, {QStringLiteral("body"), body}});
    const int sceneMark = mark();
    run(QStringLiteral("scene.inputTitle.text = 'Refused'; scene.control.toggle()"));
    // The dialog opens only once the reply is handled, so it is waited for rather than read at
    // once.
    QVERIFY(waitForModal(sceneMark));
    const QList<QJsonObject> modals = eventsSince(sceneMark, QStringLiteral("modal"));
    QCOMPARE(modals.size(), 1);
    QCOMPARE(modals.at(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("Something went wrong"));
    QCOMPARE(modals.at(0).value(QStringLiteral("textDetails")).toString(),
             QStringLiteral("A network or server error occurred. You should double-check your internet connection, and make sure your firewall settings are appropriate."));
    QCOMPARE(callsSince(sceneMark), QStringList{QStringLiteral("startBroadcastingFailed")});
    const QList<QJsonObject> analytics = eventsSince(sceneMark, QStringLiteral("analytics"));
    QCOMPARE(analytics.size(), 2);
    QCOMPARE(analytics.at(1).value(QStringLiteral("label")).toString(), QStringLiteral("api_failed"));
    QCOMPARE(analytics.at(1).value(QStringLiteral("name")).toString(), QStringLiteral("broadcast_start"));
    QVERIFY(m_scene->output().contains(QStringLiteral("Error callback parsed response : ")));
    QCOMPARE(run(QStringLiteral("return scene.control.broadcastIsStarting")).toBool(), false);
    run(QStringLiteral("scene.answerModal(0)"));
}

// For each odd id, the stop path expected on the service, percent-encoded, or an empty string when
// no stop may be sent. A slash inside the id is sent as %2F, so the id stays one segment. A
// 300-character id is a valid segment and is sent as it is.
void TestGoLive::idsThatAreNoServiceIdStartNothing_data()
{
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<QString>("stopPath");

    // "../x" as a segment is "..%2Fx"; left unencoded, it would climb out of /broadcasts.
    QTest::newRow("parent folder") << QJsonValue(QStringLiteral("../x")) << QStringLiteral("/broadcasts/..%2Fx/stop");
    QTest::newRow("sub-folder") << QJsonValue(QStringLiteral("a/b")) << QStringLiteral("/broadcasts/a%2Fb/stop");
    // Not a path segment at all: any URL made of it names another path.
    QTest::newRow("dot-dot") << QJsonValue(QStringLiteral("..")) << QString();
    // An empty id would give "/broadcasts//stop", which names no broadcast at all.
    QTest::newRow("empty") << QJsonValue(QString()) << QString();
    QTest::newRow("300 characters") << QJsonValue(QString(300, QLatin1Char('u')))
                                    << QStringLiteral("/broadcasts/%1/stop").arg(QString(300, QLatin1Char('u')));
}

// The id of the creation reply names the recording and the record: one the
// service does not hand out fails the go-live as a refused reply does,
// before anything reaches the engine, and the broadcast the service made is
// stopped there, its id kept inside one path segment (an id that cannot be
// one is not sent at all).
void TestGoLive::idsThatAreNoServiceIdStartNothing()
{
    QFETCH(QJsonValue, id);
    QFETCH(QString, stopPath);
    // "merge" changes only the id of the default creation reply; the rest of the reply is kept.
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("merge"), QJsonObject{{QStringLiteral("id"), id}}}});
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    run(QStringLiteral("scene.inputTitle.text = 'Odd id'; scene.control.toggle()"));
    QVERIFY(waitForModal(sceneMark));
    const QList<QJsonObject> modals = eventsSince(sceneMark, QStringLiteral("modal"));
    QCOMPARE(modals.size(), 1);
    QCOMPARE(modals.at(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("Something went wrong"));
    QCOMPARE(callsSince(sceneMark), QStringList{QStringLiteral("startBroadcastingFailed")});
    // isOnAir stays false: the reply never gets as far as the engine.
    QCOMPARE(run(QStringLiteral("return scene.isOnAir")).toBool(), false);
    // A stop is sent after the failure, so a second is allowed for it to reach the log.
    QTest::qWait(1000);
    // Wherever a stop went, it is counted here.
    const QJsonArray stops = requestsSince(logMark, QStringLiteral("POST"), QStringLiteral(".*stop"));
    // An empty stopPath demands that no stop at all was sent, whatever its path.
    QCOMPARE(stops.size(), stopPath.isEmpty() ? 0 : 1);
    if (!stopPath.isEmpty())
        QCOMPARE(stops.at(0).toObject().value(QStringLiteral("path")).toString(), stopPath);
    run(QStringLiteral("scene.answerModal(0)"));
}

// A creation request the service never answers ends as a failed request
// within the request time limit (30 s): the error dialog, nothing in flight
// any more, and the next press sends a creation request of its own.
void TestGoLive::hungCreationFailsAndAllowsAnotherTry()
{
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("hang"), true}});
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("status"), 200}, {QStringLiteral("body"), QJsonObject{{QStringLiteral("success"), false}}}});
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    run(QStringLiteral("scene.inputTitle.text = 'Hung'; scene.control.toggle()"));
    QCOMPARE(waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts")).size(), 1);
    // Still in flight right after the request was logged: the 30 s limit has not yet run out.
    QCOMPARE(run(QStringLiteral("return scene.control.broadcastIsStarting")).toBool(), true);

    // Well within the limit a press is still a double click.
    run(QStringLiteral("scene.control.toggle()"));
    QVERIFY(m_scene->process().waitForOutput(
        QStringLiteral("Double click on broadcast button detected. Ignoring this click."), 30000));

    // 90 s leaves room for the 30 s request limit plus the time the program needs to report it.
    QDeadlineTimer deadline(90000);
    while (eventsSince(sceneMark, QStringLiteral("modal")).isEmpty() && !deadline.hasExpired())
        m_scene->waitForEvents(QStringLiteral("(none)"), 1, 200);
    const QList<QJsonObject> modals = eventsSince(sceneMark, QStringLiteral("modal"));
    QCOMPARE(modals.size(), 1);
    QCOMPARE(modals.at(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("Something went wrong"));
    QCOMPARE(callsSince(sceneMark), QStringList{QStringLiteral("startBroadcastingFailed")});
    // The give-up line names the full creation URL, so it is clear that this request is the one
    // abandoned.
    QVERIFY(m_scene->output().contains(QStringLiteral("APIRequest got no answer within 30000 ms, giving up - URL : ")
                                       + m_standin->apiHost() + QStringLiteral("/broadcasts")));
    // Nothing is in flight any more, so the next press is a real press and not a double click.
    QCOMPARE(run(QStringLiteral("return scene.control.broadcastIsStarting")).toBool(), false);
    run(QStringLiteral("scene.answerModal(0)"));

    // The scene's output holds the same line from earlier cases: the second
    // request is waited for at the stand-in.
    run(QStringLiteral("scene.control.toggle()"));
    // Both creation requests are counted from the same log position.
    const QJsonArray created = waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts"), 2);
    QCOMPARE(created.size(), 2);
    QVERIFY(created.at(0).toObject().value(QStringLiteral("hung")).toBool());
    QVERIFY(!created.at(1).toObject().value(QStringLiteral("hung")).toBool());
}

// A creation given up at the time limit (30 s) answers late, naming a
// broadcast. The next try may have put that very broadcast on air (the
// service held the first creation for it), or may be waiting for its own
// creation to be answered when the late answer comes: a broadcast it goes on
// air with is never stopped; any other the late answer names is.
void TestGoLive::lateCreationAnswer_data()
{
    // nextInFlight: whether the retry is still waiting for its own answer when the late one
    // arrives. nextUid: the broadcast that the retry goes on air with.
    QTest::addColumn<bool>("nextInFlight");
    QTest::addColumn<QString>("nextUid");
    QTest::newRow("the broadcast on air") << false << QStringLiteral("onairtwin01");
    QTest::newRow("the broadcast the next try goes on air with") << true << QStringLiteral("onairtwin02");
    QTest::newRow("another one than the next try's") << true << QStringLiteral("onairnext03");
}

// In the first two rows the late answer names the same broadcast as the retry, so lateUid equals
// nextUid and no stop may be sent. In the third row the late answer names "latemade03" and the
// retry "onairnext03". The late one must then be stopped, and the one on air must not.
void TestGoLive::lateCreationAnswer()
{
    QFETCH(bool, nextInFlight);
    QFETCH(QString, nextUid);
    // A nextUid starting with "onairtwin" marks the rows where both answers name the same
    // broadcast.
    const QString lateUid = nextUid.startsWith(QLatin1String("onairtwin")) ? nextUid : QStringLiteral("latemade03");
    // The late answer comes at 36 s; a next try sent at about 30 s is then
    // still waiting for its answer (at about 42 s), or has it at once.
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("delay"), 36}, {QStringLiteral("merge"), QJsonObject{{QStringLiteral("id"), lateUid}}}});
    // Delay 12 s for the in-flight rows. A retry sent at about 30 s is answered at about 42 s,
    // after the late answer at 36 s. With delay 0 the retry is answered, and goes on air, before
    // it.
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("delay"), nextInFlight ? 12 : 0},
            {QStringLiteral("merge"), QJsonObject{{QStringLiteral("id"), nextUid}}}});
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    // An offset into the output text. Searching from it ignores late-answer lines that earlier
    // rows left behind.
    const int outputMark = m_scene->output().size();
    run(QStringLiteral("scene.inputTitle.text = 'Twin'; scene.control.toggle()"));
    QDeadlineTimer deadline(90000);
    while (eventsSince(sceneMark, QStringLiteral("modal")).isEmpty() && !deadline.hasExpired())
        m_scene->waitForEvents(QStringLiteral("(none)"), 1, 200);
    QCOMPARE(eventsSince(sceneMark, QStringLiteral("modal")).value(0).value(QStringLiteral("textMain")).toString(),
             QStringLiteral("Something went wrong"));
    // Closes the error dialog and presses again at once: this is the retry.
    run(QStringLiteral("scene.answerModal(0); scene.control.toggle()"));
    const QString lateLine = QStringLiteral("APIRequest answered after the time limit - URL : ") + m_standin->apiHost()
                             + QStringLiteral("/broadcasts");
    // Earlier rows left the same line in the output.
    const auto waitForLateLine = [&](int timeoutMs) {
        QDeadlineTimer lateDeadline(timeoutMs);
        while (m_scene->output().indexOf(lateLine, outputMark) < 0 && !lateDeadline.hasExpired())
            QTest::qWait(100);
        return m_scene->output().indexOf(lateLine, outputMark) >= 0;
    };
    if (nextInFlight) {
        // Up to 60 s: the late answer is due about 6 s after the retry was sent, but the whole
        // sequence has wide margins.
        QVERIFY(waitForLateLine(60000));
        // The order this row is about: the late answer came first.
        QCOMPARE(run(QStringLiteral("return scene.control.broadcastIsStarting")).toBool(), true);
    }
    // 60 s covers the retry's 12 s delay plus the engine's connection.
    QVERIFY(waitFor(QStringLiteral("return scene.isBroadcasting"), 60000));
    QCOMPARE(run(QStringLiteral("return scene.currentBroadcastUid")).toString(), nextUid);
    // In the row with no retry in flight, the late line may only come after going on air, so it is
    // waited for here.
    QVERIFY(waitForLateLine(30000));

    // The program's log line for a stop request; its %1 is filled with the uid checked.
    const QString stopLine = QStringLiteral("API call to stop current broadcast on URL : ") + m_standin->apiHost()
                             + QStringLiteral("/broadcasts/%1/stop");
    // Both the program's log line and the service's log are checked, along with the stop list.
    // That shows no stop was even attempted for the broadcast on air.
    if (lateUid == nextUid) {
        // A stop would have been posted as the late answer was handled.
        QVERIFY(m_scene->output().indexOf(stopLine.arg(lateUid), outputMark) < 0);
        QCOMPARE(run(QStringLiteral("return scene.broadcastStops.isKept(%1)").arg(jsString(lateUid))).toBool(), false);
        QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/.*/stop")).size(), 0);
    } else {
        // Exactly one stop, for the broadcast the late answer named, and none for the one on air.
        QCOMPARE(waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/%1/stop").arg(lateUid)).size(),
                 1);
        QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/%1/stop").arg(nextUid)).size(),
                 0);
    }
    // Still on air with the retry's broadcast after the late answer was handled.
    QCOMPARE(run(QStringLiteral("return scene.isBroadcasting && scene.currentBroadcastUid")).toString(), nextUid);

    // The normal stop then posts the one stop of the broadcast that was on air.
    stopLive();
    QCOMPARE(waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/%1/stop").arg(nextUid)).size(),
             1);
    // The creation's encoder options stay behind for the cases that follow.
    run(QStringLiteral("scene.settings.encoderOptions = null"));
}

// A 403 notice names three buttons but only one URL. Each of the two presses gets the same notice.
// "Never" (button 2) has no URL and must open nothing; "Upgrade" (button 0) opens the one URL. The
// program keeps running in both cases.
void TestGoLive::noticeWithMoreButtonsThanUrls()
{
    const QString url = m_standin->webUrl() + QStringLiteral("/support");
    // times 2: one scripted answer for each press of the loop.
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("times"), 2}, {QStringLiteral("status"), 403},
            {QStringLiteral("body"), QJsonObject{{QStringLiteral("error"), QJsonObject{
                {QStringLiteral("type"), QStringLiteral("broadcast_notice")},
                {QStringLiteral("title"), QStringLiteral("Upgrade needed")},
                {QStringLiteral("message"), QStringLiteral("Your plan has run out.")},
                {QStringLiteral("actions"), QJsonObject{
                    {QStringLiteral("buttons"), QJsonArray{QStringLiteral("Upgrade"), QStringLiteral("Later"), QStringLiteral("Never")}},
                    {QStringLiteral("urls"), QJsonArray{url}}}}}}}}});
    // Button 2 goes first, so an empty opener log after it shows that the button without a URL
    // opened nothing.
    for (int button : {2, 0}) {
        const int sceneMark = mark();
        run(QStringLiteral("scene.control.toggle()"));
        QVERIFY(waitForModal(sceneMark));
        const QList<QJsonObject> modals = eventsSince(sceneMark, QStringLiteral("modal"));
        QCOMPARE(modals.size(), 1);
        QCOMPARE(modals.at(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("Upgrade needed"));
        QCOMPARE(modals.at(0).value(QStringLiteral("textDetails")).toString(), QStringLiteral("Your plan has run out."));
        QCOMPARE(modals.at(0).value(QStringLiteral("buttons")).toArray().size(), 3);
        // A notice is no failure of ours: no error analytics.
        for (const QJsonObject& hit : eventsSince(sceneMark, QStringLiteral("analytics")))
            QVERIFY(hit.value(QStringLiteral("category")).toString() != QLatin1String("dev_err_tracking"));
        run(QStringLiteral("scene.answerModal(%1)").arg(button));
        QTest::qWait(1000);
        // Only after button 0 has the URL been opened.
        QCOMPARE(odOpenedByStub(m_openerLog), button == 0 ? QStringList{url} : QStringList());
        QVERIFY(m_scene->process().isRunning());
    }
}

// With no encoder options stored, choosing a quality sends only a bitrate of 0 to the engine. It
// stores the quality, stores no options and moves the check mark. Choosing the quality that is
// already current calls nothing.
void TestGoLive::qualityWithoutStoredOptionsSendsNothing()
{
    // Lets the scene run its start-up handling for the signed-in user, which sets the encoder type
    // read just after.
    run(QStringLiteral("scene.initialized()"));
    QCOMPARE(run(QStringLiteral("return scene.settings.encoderType")).toString(), QStringLiteral("aacfdk"));
    QCOMPARE(run(QStringLiteral("return scene.settings.encoderOptions === null")).toBool(), true);
    const int sceneMark = mark();
    // The menu's third item, as a click on it triggers it.
    run(QStringLiteral("scene.qualityButton.menu.itemAt(2).triggered()"));
    // With no options there is no type or options call, only a bitrate of 0.
    QCOMPARE(callsSince(sceneMark), QStringList{QStringLiteral("updateEncoderBps 0")});
    QCOMPARE(run(QStringLiteral("return scene.qualityButton.menu.itemAt(2).checked")).toBool(), true);
    QCOMPARE(run(QStringLiteral("return scene.qualityButton.menu.itemAt(1).checked")).toBool(), false);
    QCOMPARE(run(QStringLiteral("return String(scene.userSetting('audio_quality', ''))")).toString(), QStringLiteral("lq"));
    // The default 'none' comes back, which shows that no encoder options were stored.
    QCOMPARE(run(QStringLiteral("return scene.userSetting('encoder_options', 'none')")).toString(), QStringLiteral("none"));
    // Choosing the current quality does nothing at all.
    const int again = mark();
    run(QStringLiteral("scene.qualityButton.chooseQuality('lq')"));
    QCOMPARE(callsSince(again), QStringList());
}

// Creation with encoder options: the stored quality's entry goes to the
// engine, type first, before it is told where to go; the engine's
// connection makes the scene live; the quality changed while live reaches
// the engine at once; a confirmed stop ends it with one stop request.
void TestGoLive::liveBroadcastFromStartToStop()
{
    // Stores 'lq' as the quality so the creation takes that entry from the options in the reply.
    // Category 7 is passed on to the engine by its name.
    run(QStringLiteral("scene.settings.audioQuality = 'lq'; scene.listCategories.currentId = 7"));
    const int sceneMark = mark();
    const QJsonObject created = goLive(QStringLiteral("Live from the scene"));
    QVERIFY2(!created.isEmpty(), qPrintable(m_scene->output().right(3000)));
    const QJsonObject reply = created.value(QStringLiteral("reply")).toObject();
    // toVariant().toString() makes a numeric id and a string id compare alike.
    const QString uid = reply.value(QStringLiteral("id")).toVariant().toString();
    const QJsonObject server = reply.value(QStringLiteral("server")).toObject();
    // The 'lq' entry of the reply's encoder options: exactly what the engine must be given.
    const QJsonObject lq = server.value(QStringLiteral("encoder_options")).toObject().value(QStringLiteral("lq")).toObject();
    QVERIFY(!uid.isEmpty());
    QVERIFY(lq.value(QStringLiteral("bits_per_second")).toInt() > 0);
    const QStringList calls = callsSince(sceneMark);
    // The order matters: type, options and bitrate reach the engine before startBroadcast tells it
    // where to connect. The protected session starts only after that.
    QCOMPARE(calls.mid(0, 5), (QStringList{
        QStringLiteral("setEncoderType aacfdk"),
        QStringLiteral("setEncoderOptions ") + QString::fromUtf8(QJsonDocument(lq).toJson(QJsonDocument::Compact)),
        QStringLiteral("updateEncoderBps %1").arg(lq.value(QStringLiteral("bits_per_second")).toInt()),
        QStringLiteral("startBroadcast %1 Live from the scene Talk %2 %3 %4")
            .arg(uid, server.value(QStringLiteral("host")).toString())
            .arg(server.value(QStringLiteral("port")).toInt())
            .arg(server.value(QStringLiteral("mount")).toString()),
        QStringLiteral("beginProtectedSession")}));
    QCOMPARE(run(QStringLiteral("return scene.currentBroadcastUid")).toString(), uid);
    QCOMPARE(run(QStringLiteral("return scene.currentBroadcastTitle")).toString(), QStringLiteral("Live from the scene"));
    // Both the type and the reply's options are stored for the user; the next creation without
    // options relies on them.
    QCOMPARE(run(QStringLiteral("return String(scene.userSetting('encoder_type', ''))")).toString(), QStringLiteral("aacfdk"));
    QCOMPARE(run(QStringLiteral("return scene.userSetting('encoder_options', null).lq.bits_per_second")).toInt(),
             lq.value(QStringLiteral("bits_per_second")).toInt());

    // On air: analytics, indicator and clock.
    bool success = false;
    for (const QJsonObject& hit : eventsSince(sceneMark, QStringLiteral("analytics")))
        success = success || hit.value(QStringLiteral("label")).toString() == QLatin1String("success");
    QVERIFY(success);
    QVERIFY(waitFor(QStringLiteral("return scene.indicator.text === 'LIVE NOW'")));
    // The clock text follows the seconds, e.g. 3 → "00:00:03". The condition holds only for 2 to 9
    // seconds, which the 10 s limit stays inside.
    QVERIFY(waitFor(QStringLiteral("return scene.clock.secondsElapsed >= 2 && scene.clock.timeElapsedText === '00:00:0' + scene.clock.secondsElapsed"), 10000));

    // Quality changed while live.
    const QJsonObject hq = server.value(QStringLiteral("encoder_options")).toObject().value(QStringLiteral("hq")).toObject();
    const int qualityMark = mark();
    // Changing quality while live sends the full type, options and bitrate sequence again, taken
    // from the reply's 'hq' entry.
    run(QStringLiteral("scene.qualityButton.chooseQuality('hq')"));
    QCOMPARE(callsSince(qualityMark), (QStringList{
        QStringLiteral("setEncoderType aacfdk"),
        QStringLiteral("setEncoderOptions ") + QString::fromUtf8(QJsonDocument(hq).toJson(QJsonDocument::Compact)),
        QStringLiteral("updateEncoderBps %1").arg(hq.value(QStringLiteral("bits_per_second")).toInt())}));

    // "No" changes nothing; "Yes" stops.
    const int stopMark = mark();
    const int logMark = m_standin->logPosition();
    // Button 1 is "No": no call is made, and the broadcast goes on.
    run(QStringLiteral("scene.control.stop(); scene.answerModal(1)"));
    QCOMPARE(callsSince(stopMark), QStringList());
    QCOMPARE(run(QStringLiteral("return scene.isBroadcasting")).toBool(), true);
    // The second prompt is the one answered "Yes" below; two modals are counted since stopMark.
    run(QStringLiteral("scene.control.stop()"));
    const QList<QJsonObject> confirm = eventsSince(stopMark, QStringLiteral("modal"));
    QCOMPARE(confirm.size(), 2);
    QCOMPARE(confirm.at(1).value(QStringLiteral("textMain")).toString(), QStringLiteral("Stop broadcast?"));
    QCOMPARE(confirm.at(1).value(QStringLiteral("buttons")).toArray(), (QJsonArray{QStringLiteral("Yes"), QStringLiteral("No")}));
    run(QStringLiteral("scene.answerModal(0)"));
    QVERIFY(waitFor(QStringLiteral("return !scene.isBroadcasting")));
    QVERIFY(m_standin->waitForLog([&](const QJsonObject& entry) {
        return entry.value(QStringLiteral("path")).toString() == QStringLiteral("/broadcasts/%1/stop").arg(uid);
    }, logMark).size() > 0);
    QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/.*/stop")).size(), 1);
    QVERIFY(m_scene->waitForEvent(QStringLiteral("modal")).size() > 0);
    // One dialog is left open: the publish prompt opened after the stop.
    QVERIFY(waitFor(QStringLiteral("return scene.openModals() === 1")));
    const QStringList stopCalls = callsSince(stopMark);
    // The record is finished before the engine is stopped, and the protected session ends last.
    QCOMPARE(stopCalls.mid(0, 3), (QStringList{QStringLiteral("markAllBroadcastsAsFinished"), QStringLiteral("stopBroadcast"),
                                               QStringLiteral("endProtectedSession")}));
    QVERIFY(stopCalls.contains(QStringLiteral("showNotification Ondelo You are now off-air notification")));
    // The stopped broadcast's uid is handed to insertZavoriviItem.
    QVERIFY(stopCalls.contains(QStringLiteral("insertZavoriviItem ") + uid));
    QCOMPARE(run(QStringLiteral("return scene.statusBar.message")).toString(), QStringLiteral("You are now off-air"));
    QCOMPARE(run(QStringLiteral("return scene.currentBroadcastUid + '|' + scene.currentBroadcastTitle")).toString(), QStringLiteral("|"));
    const QList<QJsonObject> publish = eventsSince(stopMark, QStringLiteral("modal"));
    QCOMPARE(publish.last().value(QStringLiteral("textMain")).toString(), QStringLiteral("Go to your recording"));
    const int publishMark = mark();
    run(QStringLiteral("scene.answerModal(0)"));
    // "Go to your recording" (button 0) shows the list and selects the newest broadcast.
    QCOMPARE(callsSince(publishMark), (QStringList{QStringLiteral("showZavorivi"), QStringLiteral("selectNewestBroadcast")}));
    // The indicator returns to OFF AIR once the stop has gone through.
    QVERIFY(waitFor(QStringLiteral("return scene.indicator.text === 'OFF AIR' && scene.clock.secondsElapsed >= 0")));
}

// While live, the scene reports what the streaming client reports during a loss.
void TestGoLive::reconnectionBar()
{
    QVERIFY(!goLive(QStringLiteral("Reconnection")).isEmpty());
    // Emits the engine's connection report by hand: a state and the seconds before the next
    // attempt.
    const QString status = QStringLiteral("WindowQML.connectionStatusChanged('%1', %2)");
    const QString shown = QStringLiteral("return scene.statusReconnecting.showing");
    const QString text = QStringLiteral("return scene.statusReconnecting.message");

    run(status.arg(QStringLiteral("waiting")).arg(2));
    QCOMPARE(run(shown).toBool(), true);
    // After 1.5 s of a 2 s wait, the message has dropped its countdown.
    QTest::qWait(1500);
    QCOMPARE(run(text).toString(), QStringLiteral("You lost your internet connection. Reconnecting..."));
    // A new report restarts the countdown at 5; it must count down to 3 within 10 s.
    run(status.arg(QStringLiteral("waiting")).arg(5));
    QCOMPARE(run(text).toString(), QStringLiteral("You lost your internet connection. Reconnecting in 5 seconds"));
    QVERIFY(waitFor(text + QStringLiteral(" === 'You lost your internet connection. Reconnecting in 3 seconds'"), 10000));
    // While reconnecting, the countdown stops: the text is the same 2.2 s later.
    run(status.arg(QStringLiteral("reconnecting")).arg(0));
    const QString frozen = run(text).toString();
    QTest::qWait(2200);
    QCOMPARE(run(text).toString(), frozen);
    run(status.arg(QStringLiteral("connected")).arg(0));
    QCOMPARE(run(QStringLiteral("return scene.statusReconnecting.currentState")).toString(), QStringLiteral("connected"));
    // "connected" sets the state at once; the bar hides within 5 s.
    QVERIFY(waitFor(QStringLiteral("return !scene.statusReconnecting.showing"), 5000));
    // A loss within 2000 ms of the reconnection does not bring the bar back.
    run(status.arg(QStringLiteral("waiting")).arg(2));
    QCOMPARE(run(shown).toBool(), false);
    // applyAnimation is false during the quiet spell after a reconnection and turns true again
    // when it ends. After that, a loss shows the bar again.
    QCOMPARE(run(QStringLiteral("return scene.statusReconnecting.applyAnimation")).toBool(), false);
    QVERIFY(waitFor(QStringLiteral("return scene.statusReconnecting.applyAnimation"), 5000));
    run(status.arg(QStringLiteral("waiting")).arg(2));
    QCOMPARE(run(shown).toBool(), true);
    // Off air the bar goes at once.
    stopLive();
    QCOMPARE(run(shown).toBool(), false);
    // Stopping resets the state to "connected" as well as hiding the bar.
    QCOMPARE(run(QStringLiteral("return scene.statusReconnecting.currentState")).toString(), QStringLiteral("connected"));
    QVERIFY(m_scene->output().contains(
        QStringLiteral("The connection status has changed to 'waiting' with '2' seconds before reconnecting")));
    // Off air a loss report opens nothing.
    run(status.arg(QStringLiteral("waiting")).arg(2));
    QCOMPARE(run(shown).toBool(), false);
}

// An error message shows the bar. A success message with its third argument true replaces it and
// also sends a system notification; that is one window call. close() hides the bar. An info
// message hides by itself within 15 s.
void TestGoLive::statusBarMessages()
{
    const int sceneMark = mark();
    run(QStringLiteral("scene.displayStatusMessage('error', 'First', false)"));
    QCOMPARE(run(QStringLiteral("return scene.statusBar.showing && scene.statusBar.isError")).toBool(), true);
    run(QStringLiteral("scene.displayStatusMessage('success', 'Second', true)"));
    QCOMPARE(run(QStringLiteral("return scene.statusBar.message + scene.statusBar.isSuccess")).toString(), QStringLiteral("Secondtrue"));
    QCOMPARE(callsSince(sceneMark), QStringList{QStringLiteral("showNotification Ondelo Second notification")});
    run(QStringLiteral("scene.statusBar.close()"));
    QCOMPARE(run(QStringLiteral("return scene.statusBar.showing")).toBool(), false);
    run(QStringLiteral("scene.displayStatusMessage('info', 'Third', false)"));
    QVERIFY(waitFor(QStringLiteral("return !scene.statusBar.showing"), 15000));
}

void TestGoLive::refusedConnectionWindsTheEngineDown_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed port") << QStringLiteral("port");
    QTest::newRow("refused mount") << QStringLiteral("mount");
}

// The streaming server refuses the first connection: the engine is stopped,
// the record finished, the broadcast stopped on the service (once) and the
// session ended before the dialog; the stop that follows says nothing more.
// "Try again" creates the broadcast anew; refused again, it is stopped too.
void TestGoLive::refusedConnectionWindsTheEngineDown()
{
    QFETCH(QString, how);
    // Either the port is replaced with m_closedPort, so nothing listens there, or the mount is
    // replaced with one the service never handed out. The two rows test a refused TCP connection
    // and a refused mount.
    const QJsonObject server = how == QLatin1String("port")
        ? QJsonObject{{QStringLiteral("port"), m_closedPort}}
        : QJsonObject{{QStringLiteral("mount"), QStringLiteral("/not-handed-out")}};
    // Reply with success 0 and null: only exactly false aborts.
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("times"), 2},
            {QStringLiteral("merge"), QJsonObject{{QStringLiteral("success"), how == QLatin1String("port") ? QJsonValue(0) : QJsonValue()},
                                                  {QStringLiteral("server"), server}}}});
    const int logMark = m_standin->logPosition();
    QStringList uids;
    // The first pass presses the control; the second answers "Try again" in the first pass's
    // dialog. Each pass must see one new "Connection failed." dialog and its own broadcast.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int sceneMark = mark();
        if (attempt == 0)
            run(QStringLiteral("scene.inputTitle.text = 'Refused'; scene.control.toggle()"));
        else
            run(QStringLiteral("scene.answerModal(0)")); // "Try again"
        QVERIFY(waitForModal(sceneMark));
        const QList<QJsonObject> modals = eventsSince(sceneMark, QStringLiteral("modal"));
        QCOMPARE(modals.size(), 1);
        QCOMPARE(modals.at(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("Connection failed."));
        QCOMPARE(modals.at(0).value(QStringLiteral("buttons")).toArray(), (QJsonArray{QStringLiteral("Try again"), QStringLiteral("Cancel")}));
        // Everything before the dialog, in this order.
        QStringList calls = callsSince(sceneMark);
        // The order is checked from startBroadcast on; the calls before it (the encoder setup) are
        // not part of this check.
        const int started = calls.indexOf(QRegularExpression(QStringLiteral("^startBroadcast .*")));
        QVERIFY(started >= 0);
        // The uid is the first argument of startBroadcast, the text after the first space.
        uids.append(calls.at(started).section(QLatin1Char(' '), 1, 1));
        QCOMPARE(calls.mid(started + 1), (QStringList{QStringLiteral("beginProtectedSession"), QStringLiteral("stopBroadcast"),
                                                      QStringLiteral("markAllBroadcastsAsFinished"), QStringLiteral("endProtectedSession")}));
        QCOMPARE(run(QStringLiteral("return WindowQML.findCurrentLiveBroadcast() === undefined")).toBool(), true);
        // An empty uid followed by `false` reads as "false".
        QCOMPARE(run(QStringLiteral("return scene.currentBroadcastUid + scene.isBroadcasting")).toString(), QStringLiteral("false"));
        QCOMPARE(waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/%1/stop").arg(uids.last())).size(), 1);
        // The engine's stop report shows neither the off-air message nor the publish prompt.
        QVERIFY(m_scene->waitForEvent(QStringLiteral("engine")).size() > 0);
        QTest::qWait(1500);
        QVERIFY(!callsSince(sceneMark).contains(QStringLiteral("showNotification Ondelo You are now off-air notification")));
        QCOMPARE(eventsSince(sceneMark, QStringLiteral("modal")).size(), 1);
        QCOMPARE(run(QStringLiteral("return scene.statusBar.showing")).toBool(), false);
    }
    // "Cancel" ends the second attempt without a third.
    run(QStringLiteral("scene.answerModal(1)"));
    QTest::qWait(1000);
    // "Try again" created a new broadcast: two creations, two different uids, two stops.
    QVERIFY(uids.at(0) != uids.at(1));
    QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts")).size(), 2);
    QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/.*/stop")).size(), 2);
}

// A stop reported late (after the next broadcast was handed over) leaves the
// held broadcast alone; a failed connection stops the engine even with no
// broadcast held, and its stop report shows nothing.
void TestGoLive::stopReportsOfAnotherBroadcastAreIgnored()
{
    const QString offAir = QStringLiteral("You are now off-air");
    const int offAirBefore = m_scene->output().count(offAir);
    int sceneMark = mark();
    // Fakes a held broadcast 'b-held', then reports a stop of 'b-earlier'. That report must change
    // nothing.
    run(QStringLiteral("scene.currentBroadcastUid = 'b-held'; scene.isBroadcasting = true;"
                       "WindowQML.broadcastStopped('b-earlier')"));
    QTest::qWait(300);
    QCOMPARE(run(QStringLiteral("return scene.currentBroadcastUid")).toString(), QStringLiteral("b-held"));
    QCOMPARE(run(QStringLiteral("return scene.isBroadcasting")).toBool(), true);
    run(QStringLiteral("WindowQML.broadcastStopped('b-held')"));
    QVERIFY(waitFor(QStringLiteral("return scene.currentBroadcastUid === '' && !scene.isBroadcasting")));
    // The off-air line is counted, not simply looked for, because earlier cases left copies of it
    // in the output.
    QTRY_VERIFY_WITH_TIMEOUT(m_scene->output().count(offAir) > offAirBefore, 10000);
    QTest::qWait(300);
    // Taken after a short settle, so that any lines still on their way from the real stop are
    // already counted.
    const int offAirShown = m_scene->output().count(offAir);

    sceneMark = mark();
    // Reports a failed connection with no broadcast held. The engine is stopped and the session
    // ended first; then the "Connection failed." dialog opens.
    run(QStringLiteral("WindowQML.broadcastAttempted(false, false)"));
    QCOMPARE(callsSince(sceneMark).mid(0, 2), (QStringList{QStringLiteral("stopBroadcast"), QStringLiteral("endProtectedSession")}));
    QVERIFY(waitForModal(sceneMark));
    QCOMPARE(eventsSince(sceneMark, QStringLiteral("modal")).at(0).value(QStringLiteral("textMain")).toString(),
             QStringLiteral("Connection failed."));
    run(QStringLiteral("scene.answerModal(1)"));
    QVERIFY(waitFor(QStringLiteral("return !scene.control.stoppingAfterFailure")));
    QTest::qWait(300);
    // Cancelling after the failure prints no further off-air line.
    QCOMPARE(m_scene->output().count(offAir), offAirShown);
}

// A forced stop with no live record calls no markAllBroadcastsAsFinished and sends no stop
// request. It stops the engine, ends the session and shows the given text with the given button.
// Closing that dialog opens nothing more, and forceStopped is cleared.
void TestGoLive::forcedStopWithoutLiveRecord()
{
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    // The first argument becomes the dialog's main text and the third its only button.
    run(QStringLiteral("scene.forceStopBroadcast('This broadcast has been stopped', 'Alert', 'Got it')"));
    QCOMPARE(callsSince(sceneMark).mid(0, 2), (QStringList{QStringLiteral("stopBroadcast"), QStringLiteral("endProtectedSession")}));
    QVERIFY(m_scene->process().waitForOutput(QStringLiteral("We must force stop the current broadcast"), 10000));
    QVERIFY(waitForModal(sceneMark));
    const QList<QJsonObject> modals = eventsSince(sceneMark, QStringLiteral("modal"));
    QCOMPARE(modals.at(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("This broadcast has been stopped"));
    QCOMPARE(modals.at(0).value(QStringLiteral("buttons")).toArray(), QJsonArray{QStringLiteral("Got it")});
    run(QStringLiteral("scene.answerModal(0)"));
    QTest::qWait(500);
    QVERIFY(noDialogs());
    QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/.*/stop")).size(), 0);
    QCOMPARE(run(QStringLiteral("return scene.control.forceStopped")).toBool(), false);
}

void TestGoLive::forcedStopWhileLive()
{
    // While live, a forced stop finishes the record first, then stops the engine and ends the
    // session. One stop is posted for the held uid. Closing the alert leads to the publish prompt.
    const QJsonObject created = goLive(QStringLiteral("Forced"));
    QVERIFY(!created.isEmpty());
    const QString uid = created.value(QStringLiteral("reply")).toObject().value(QStringLiteral("id")).toVariant().toString();
    // Long enough on air for the recording to hold audio.
    QTest::qWait(3000);
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    run(QStringLiteral("scene.forceStopBroadcast('Stopped by the team', 'Terms of use', 'Understood')"));
    QCOMPARE(callsSince(sceneMark).mid(0, 3), (QStringList{QStringLiteral("markAllBroadcastsAsFinished"), QStringLiteral("stopBroadcast"),
                                                          QStringLiteral("endProtectedSession")}));
    // Waits until the broadcast is off and exactly the alert is open.
    QVERIFY(waitFor(QStringLiteral("return !scene.isBroadcasting && scene.openModals() === 1")));
    QCOMPARE(waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/") + uid + QStringLiteral("/stop")).size(), 1);
    QList<QJsonObject> modals = eventsSince(sceneMark, QStringLiteral("modal"));
    QCOMPARE(modals.size(), 1);
    QCOMPARE(modals.at(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("Stopped by the team"));
    QCOMPARE(modals.at(0).value(QStringLiteral("buttons")).toArray(), QJsonArray{QStringLiteral("Understood")});
    // The alert's button leads to the publish prompt: the broadcast was recorded.
    run(QStringLiteral("scene.answerModal(0)"));
    modals = eventsSince(sceneMark, QStringLiteral("modal"));
    QCOMPARE(modals.size(), 2);
    QCOMPARE(modals.at(1).value(QStringLiteral("textMain")).toString(), QStringLiteral("Go to your recording"));
    // Button 1 closes the publish prompt without going to the recording.
    run(QStringLiteral("scene.answerModal(1)"));
}

// Stop ends the broadcast held since its start, also when its record cannot
// be found (here removed behind the program's back), and posts its stop once
// however often a stop is asked for before the engine reports it.
void TestGoLive::stopEndsTheHeldBroadcastOnce()
{
    const QJsonObject created = goLive(QStringLiteral("Held"));
    QVERIFY(!created.isEmpty());
    const QString uid = created.value(QStringLiteral("reply")).toObject().value(QStringLiteral("id")).toVariant().toString();
    // The program's own database in the application-data folder. Removing the row makes
    // findCurrentLiveBroadcast come back undefined, while the scene still holds the uid.
    const QString database = m_environment.applicationDataDir() + QStringLiteral("/ondelo.sqlite");
    bool ok = false;
    odSqlite3(database, QStringLiteral("DELETE FROM broadcasts WHERE uid = '%1';").arg(uid), &ok);
    QVERIFY(ok);
    QCOMPARE(run(QStringLiteral("return WindowQML.findCurrentLiveBroadcast() === undefined")).toBool(), true);
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    // A normal stop and a forced stop in one command, both before the engine can report. The
    // engine is told to stop twice, but the service sees one stop.
    run(QStringLiteral("scene.control.stopBroadcast(false); scene.forceStopBroadcast('Stopped', 'Twice', 'Ok')"));
    QVERIFY(waitFor(QStringLiteral("return !scene.isOnAir")));
    QCOMPARE(waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/%1/stop").arg(uid)).size(), 1);
    // A second more, so that a duplicate stop would have time to reach the log.
    QTest::qWait(1000);
    QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/.*/stop")).size(), 1);
    QCOMPARE(callsSince(sceneMark).count(QStringLiteral("stopBroadcast")), 2);
    // Answers every dialog the two stops left with button 1 until none is open.
    while (run(QStringLiteral("return scene.answerModal(1)")).toBool()) {
    }
}

// What the service's answer to a stop does to it: a broadcast the service no
// longer has live is done; a request it refuses as such (a 4xx other than a
// time-out or "too many") is not sent again, with an error logged; no answer,
// 407, 408, 429 and 5xx keep it for another try.
void TestGoLive::stopAnswers_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<bool>("keptForAnotherTry");
    QTest::addColumn<QString>("logged");
    // How the failure was seen: a 407 taken for no answer would be kept for
    // another try too, without its status counting.
    QTest::addColumn<QString>("seen");
    // Templates for the program's log lines; %1 is filled with the uid of the row.
    const QString done = QStringLiteral("The service no longer has broadcast %1 live");
    const QString refused = QStringLiteral("The service refuses the stop of broadcast %1 (status ");
    const QString again = QStringLiteral("The stop of broadcast %1 is kept; next attempt in 5 s");
    // 404, 409 and 410 mean the service no longer has the broadcast live: the stop is done and
    // dropped. The other 4xx codes are refused and dropped with an error logged. 407, 408, 429 and
    // every 5xx keep the stop and retry it in 5 s. For example, 400 is refused and logs "answered
    // with status 400", while 503 is kept.
    for (const int status : {404, 409, 410, 400, 405, 422, 407, 408, 429, 500, 503}) {
        // The rule that the row's name states: only these statuses keep the stop.
        const bool keptForAnotherTry = status == 407 || status == 408 || status == 429 || status >= 500;
        QTest::addRow("%d", status) << QJsonObject{{QStringLiteral("status"), status},
                                                   {QStringLiteral("body"),
                                                    QJsonObject{{QStringLiteral("error"), QStringLiteral("scripted")}}}}
                                    << keptForAnotherTry
                                    << (keptForAnotherTry ? again : (status == 404 || status == 409 || status == 410)
                                                                        ? done : refused)
                                    << (status == 404 || status == 409 || status == 410
                                            ? QString()
                                            : QStringLiteral("The stop of broadcast %1 was answered with status ")
                                                  + QString::number(status));
    }
    // With no body at all, as a proxy or a bare server may answer.
    for (const int status : {404, 409, 410}) {
        QTest::addRow("%d empty", status) << QJsonObject{{QStringLiteral("status"), status},
                                                         {QStringLiteral("raw"), QStringLiteral("")}}
                                          << false << done << QString();
    }
    // The access manager tries a dropped request again a few times: every attempt is dropped.
    QTest::newRow("no answer") << QJsonObject{{QStringLiteral("drop"), true}, {QStringLiteral("times"), 0}} << true
                               << again << QStringLiteral("The stop of broadcast %1 got no answer");
}

// Keeps a stop for a uid that only this row uses, with the scripted answer on its path. It waits
// for the attempt to end, then checks whether the stop is still kept, both in memory and in the
// stored setting, and which lines were logged. It then forgets the stop, so later rows start
// clean.
void TestGoLive::stopAnswers()
{
    QFETCH(QJsonObject, answer);
    QFETCH(bool, keptForAnotherTry);
    QFETCH(QString, logged);
    QFETCH(QString, seen);
    // The uid comes from the row's tag with spaces turned into dashes, e.g. "404 empty" →
    // "answered-404-empty". That keeps every row's path apart.
    const QString uid = QStringLiteral("answered-")
                        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    answer.insert(QStringLiteral("method"), QStringLiteral("POST"));
    answer.insert(QStringLiteral("path"), QStringLiteral("/broadcasts/%1/stop").arg(uid));
    script(answer);
    const QString js = jsString(uid);
    run(QStringLiteral("scene.broadcastStops.keep(%1)").arg(js));
    // Done when the stop is gone from the list or no longer in flight; either way the answer has
    // been handled.
    QVERIFY(waitFor(QStringLiteral("var s = scene.broadcastStops; var i = s.indexOf(%1); return i < 0 || !s.stops[i].inFlight")
                        .arg(js)));
    QCOMPARE(run(QStringLiteral("return scene.broadcastStops.isKept(%1)").arg(js)).toBool(), keptForAnotherTry);
    // Kept stops are stored under this settings key, so a restart can still send them; dropped
    // ones are removed from it.
    QCOMPARE(run(QStringLiteral("return String(WindowQML.settingsGet('ONDELO_PENDING_BROADCAST_STOPS', '')).indexOf(%1) >= 0")
                     .arg(js)).toBool(), keptForAnotherTry);
    // The row's expected log line must appear, with the uid filled in.
    QVERIFY2(m_scene->output().contains(logged.arg(uid)), qPrintable(logged.arg(uid)));
    if (!seen.isEmpty())
        QVERIFY2(m_scene->output().contains(seen.arg(uid)), qPrintable(seen.arg(uid)));
    run(QStringLiteral("scene.broadcastStops.forget(%1)").arg(js));
}

// A stop remembers a few refused tokens, the newest; the one it was kept
// with stays among them however many others are refused after it, and is
// never sent again.
void TestGoLive::refusedTokensKeepTheStopsOwn_data()
{
    // The list holds at most four tokens. Two others give three in all; six others would give
    // seven without the limit.
    QTest::addColumn<int>("othersRefused");
    QTest::newRow("fewer than are remembered") << 2;
    QTest::newRow("more than are remembered") << 6;
}

void TestGoLive::refusedTokensKeepTheStopsOwn()
{
    QFETCH(int, othersRefused);
    // A uid per row, so the stops of the two rows never share a path.
    const QString uid = QStringLiteral("refused-own-%1").arg(othersRefused);
    const QString js = jsString(uid);
    // Every attempt on this path gets a 401 with an empty body.
    script({{QStringLiteral("method"), QStringLiteral("POST")},
            {QStringLiteral("path"), QStringLiteral("/broadcasts/%1/stop").arg(uid)}, {QStringLiteral("times"), 0},
            {QStringLiteral("status"), 401}, {QStringLiteral("raw"), QStringLiteral("")}});
    const int logMark = m_standin->logPosition();
    // Kept for another user: it goes with its own token only.
    run(QStringLiteral("scene.broadcastStops.keep(%1, 'someone-else', 'tok-own')").arg(js));
    QCOMPARE(waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/%1/stop").arg(uid)).size(), 1);
    QVERIFY(waitFor(QStringLiteral("var s = scene.broadcastStops; return !s.stops[s.indexOf(%1)].inFlight").arg(js)));
    // Refuses further tokens directly, as if each had been turned down with a 401.
    run(QStringLiteral("var s = scene.broadcastStops; var stop = s.stops[s.indexOf(%1)];"
                       "for (var i = 0; i < %2; ++i) s.refuseToken(stop, 'tok-other-' + i, 401)")
            .arg(js).arg(othersRefused));
    const QJsonArray refused = run(QStringLiteral("var s = scene.broadcastStops; return s.stops[s.indexOf(%1)].refused")
                                       .arg(js)).toArray();
    QVERIFY2(refused.contains(QStringLiteral("tok-own")),
             QJsonDocument(refused).toJson(QJsonDocument::Compact).constData());
    // The stop's own token plus the newest others, at most four. For six others that is tok-own
    // and three of them; for two others it is all three.
    QCOMPARE(refused.size(), qMin(othersRefused + 1, 4));
    // The newest refusal is last in the list.
    QCOMPARE(refused.last().toString(), QStringLiteral("tok-other-%1").arg(othersRefused - 1));
    // With its own token refused, the stop has no token to send, so it stays kept but waits.
    QCOMPARE(run(QStringLiteral("var s = scene.broadcastStops; return s.tokenFor(s.stops[s.indexOf(%1)])").arg(js))
                 .toString(), QString());
    QCOMPARE(run(QStringLiteral("return scene.broadcastStops.isKept(%1)").arg(js)).toBool(), true);
    QTest::qWait(1000);
    // One post in all: the refused token was not sent again.
    QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/%1/stop").arg(uid)).size(), 1);
    run(QStringLiteral("scene.broadcastStops.forget(%1)").arg(js));
}

// A 401 or 403 to a stop asks "/app" with the same token whether the
// session itself is refused. Only then is the token refused and the user
// told; while the session holds, a 401 is tried again on the stop's schedule
// and a 403 ends the stop; no answer to the check decides nothing.
void TestGoLive::stopRefusals_data()
{
    // The stop's status, how the `/app` check is scripted, and the expected outcome: retried,
    // ended, refused or undecided.
    QTest::addColumn<int>("status");
    // The check's answer as scripted for the stop's token; none: the real one.
    QTest::addColumn<QJsonObject>("session");
    QTest::addColumn<QString>("outcome");
    // An empty object means the check is not scripted, so the service answers it normally and the
    // session holds.
    const QJsonObject holds;
    QTest::newRow("401 once, session holds") << 401 << holds << QStringLiteral("retried");
    QTest::newRow("403, session holds") << 403 << holds << QStringLiteral("ended");
    QTest::newRow("401, session refused") << 401 << QJsonObject{{QStringLiteral("status"), 401}, {QStringLiteral("raw"), QString()}}
                                          << QStringLiteral("refused");
    QTest::newRow("403, session refused") << 403 << QJsonObject{{QStringLiteral("status"), 403}, {QStringLiteral("raw"), QString()}}
                                          << QStringLiteral("refused");
    QTest::newRow("401, not authenticated")
        << 401 << QJsonObject{{QStringLiteral("status"), 200},
                              {QStringLiteral("body"), QJsonObject{{QStringLiteral("authenticated"), false}}}}
        << QStringLiteral("refused");
    QTest::newRow("403, the check unanswered")
        << 403 << QJsonObject{{QStringLiteral("drop"), true}, {QStringLiteral("times"), 0}} << QStringLiteral("undecided");
}

void TestGoLive::stopRefusals()
{
    QFETCH(int, status);
    QFETCH(QJsonObject, session);
    QFETCH(QString, outcome);
    // Each run of characters that are not lower-case letters or digits becomes one dash. For
    // example, "401 once, session holds" gives "refusal-401-once-session-holds".
    const QString uid = QStringLiteral("refusal-")
                        + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")),
                                                                               QStringLiteral("-"));
    const QString js = jsString(uid);
    const QString path = QStringLiteral("/broadcasts/%1/stop").arg(uid);
    // For "retried" only the first stop is scripted (times 1); the next one gets the service's
    // default answer for an unknown broadcast.
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), path},
            {QStringLiteral("status"), status}, {QStringLiteral("raw"), QString()},
            {QStringLiteral("times"), outcome == QLatin1String("retried") ? 1 : 0}});
    if (!session.isEmpty()) {
        session.insert(QStringLiteral("method"), QStringLiteral("GET"));
        session.insert(QStringLiteral("path"), QStringLiteral("/app"));
        // The check's answer is scripted only for the session's own token; a check with any other
        // token would get the normal reply.
        session.insert(QStringLiteral("headers"), QJsonObject{{QStringLiteral("Authorization"), QStringLiteral("OAuth ") + m_token}});
        script(session);
    }
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    const int outputMark = m_scene->output().size();
    // Only output produced after this case began counts.
    const auto logged = [&](const QString& line) { return m_scene->output().indexOf(line, outputMark) >= 0; };
    run(QStringLiteral("scene.broadcastStops.keep(%1)").arg(js));
    const QJsonArray first = waitForRequests(logMark, QStringLiteral("POST"), path);
    QCOMPARE(first.size(), 1);
    QCOMPARE(first.at(0).toObject().value(QStringLiteral("status")).toInt(), status);
    // True once the session's token is in the stop's refused list.
    const QString refusedNow = QStringLiteral("var s = scene.broadcastStops; var i = s.indexOf(%1);"
                                              "return i >= 0 && s.stops[i].refused.indexOf(%2) >= 0")
                                   .arg(js, jsString(m_token));
    if (outcome == QLatin1String("retried")) {
        // Posted again after the first wait; the stand-in knows no such
        // broadcast, which ends the stop.
        const QJsonArray stops = waitForRequests(logMark, QStringLiteral("POST"), path, 2);
        QCOMPARE(stops.size(), 2);
        QCOMPARE(authorizationOf(stops.at(1)), QStringLiteral("OAuth ") + m_token);
        QVERIFY(waitFor(QStringLiteral("return !scene.broadcastStops.isKept(%1)").arg(js)));
        QVERIFY(logged(QStringLiteral("The stop of broadcast %1 was refused (status 401) while its session holds").arg(uid)));
    } else if (outcome == QLatin1String("ended")) {
        QVERIFY(waitFor(QStringLiteral("return !scene.broadcastStops.isKept(%1)").arg(js)));
        QVERIFY(logged(QStringLiteral("The service refuses the stop of broadcast %1 (status 403) while its session holds: "
                                      "it is not sent again").arg(uid)));
        // An ended stop is also gone from the stored settings.
        QCOMPARE(run(QStringLiteral("return String(WindowQML.settingsGet('ONDELO_PENDING_BROADCAST_STOPS', '')).indexOf(%1) >= 0")
                         .arg(js)).toBool(), false);
        // Past the first wait of a stop kept for another try.
        QTest::qWait(6000);
        QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), path).size(), 1);
    } else if (outcome == QLatin1String("refused")) {
        QVERIFY(waitFor(refusedNow));
        QCOMPARE(run(QStringLiteral("return String(WindowQML.settingsGet('ONDELO_PENDING_BROADCAST_STOPS', '')).indexOf(%1) >= 0")
                         .arg(js)).toBool(), true);
        // Refused: the stop stays stored, the token is marked, and nothing is posted again.
        QVERIFY(logged(QStringLiteral("The service refused the token of the stop of broadcast %1").arg(uid)));
        QTest::qWait(1000);
        QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), path).size(), 1);
    } else {
        // The dropped check may take a while to give up, so the wait is 60 s; the stop must then
        // be kept and idle.
        QVERIFY(waitFor(QStringLiteral("var s = scene.broadcastStops; var i = s.indexOf(%1); return i >= 0 && !s.stops[i].inFlight")
                            .arg(js), 60000));
        QVERIFY(logged(QStringLiteral("Whether the session of the stop of broadcast %1 still holds is not known").arg(uid)));
        QVERIFY(logged(QStringLiteral("The stop of broadcast %1 is kept; next attempt in 5 s").arg(uid)));
        QCOMPARE(run(refusedNow).toBool(), false);
    }
    // The user hears of it only when the session is refused, once per refusal.
    QCOMPARE(eventsSince(sceneMark, QStringLiteral("invalidSession")).size(), outcome == QLatin1String("refused") ? 1 : 0);
    // The session's token was asked about, never another.
    const QJsonArray checks = requestsSince(logMark, QStringLiteral("GET"), QStringLiteral("/app"));
    // A dropped check is never answered, so it may not be logged at all; the check is demanded
    // only in the other outcomes.
    if (outcome != QLatin1String("undecided")) {
        QVERIFY(!checks.isEmpty());
        for (const QJsonValue& check : checks)
            QCOMPARE(authorizationOf(check), QStringLiteral("OAuth ") + m_token);
    }
    run(QStringLiteral("scene.broadcastStops.forget(%1)").arg(js));
}

// A token refused once that a sign-in hands out again is that sign-in's: the
// stop waiting for its user goes with it.
void TestGoLive::refusedTokenHandedOutAgain()
{
    const QString uid = QStringLiteral("handed-out-again");
    const QString js = jsString(uid);
    const QString path = QStringLiteral("/broadcasts/%1/stop").arg(uid);
    // The first stop gets a 401, and the `/app` check with the session's token gets a 401 too, so
    // that token is refused.
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), path},
            {QStringLiteral("status"), 401}, {QStringLiteral("raw"), QString()}});
    script({{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("/app")},
            {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Authorization"), QStringLiteral("OAuth ") + m_token}}},
            {QStringLiteral("status"), 401}, {QStringLiteral("raw"), QString()}});
    int logMark = m_standin->logPosition();
    run(QStringLiteral("scene.broadcastStops.keep(%1)").arg(js));
    QVERIFY(waitFor(QStringLiteral("var s = scene.broadcastStops; var i = s.indexOf(%1);"
                                   "return i >= 0 && !s.stops[i].inFlight && s.stops[i].refused.indexOf(%2) >= 0")
                        .arg(js, jsString(m_token))));
    // A second more shows that the refused token was not used for a second post.
    QTest::qWait(1000);
    QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), path).size(), 1);
    // The same user signs in again and is handed the same token.
    logMark = m_standin->logPosition();
    // Runs the sign-in handling again with the same token, which takes the token back off the
    // refused list. The waiting stop is then posted with it.
    run(QStringLiteral("scene.initialized()"));
    const QJsonArray again = waitForRequests(logMark, QStringLiteral("POST"), path);
    QCOMPARE(again.size(), 1);
    QCOMPARE(authorizationOf(again.at(0)), QStringLiteral("OAuth ") + m_token);
    // The stand-in knows no such broadcast: the stop is done.
    QVERIFY(waitFor(QStringLiteral("return !scene.broadcastStops.isKept(%1)").arg(js)));
    run(QStringLiteral("scene.broadcastStops.forget(%1)").arg(js));
}

// A creation answered in time, but after its control went with the view (a
// sign-out unloads it) or after its user signed out: nothing goes on air,
// nothing is called on the gone control, and the broadcast it names is
// stopped on the service with the creation's token.
void TestGoLive::creationAnsweredAfterItsControlHasGone_data()
{
    QTest::addColumn<QString>("gone");
    // Two ways the control can go while its creation is in flight: destroyed outright, or left
    // behind by a user who signed out.
    QTest::newRow("control destroyed") << QStringLiteral("scene.extraControl.destroy(); scene.extraControl = null");
    QTest::newRow("user signed out") << QStringLiteral("scene.currentUser = null");
}

void TestGoLive::creationAnsweredAfterItsControlHasGone()
{
    QFETCH(QString, gone);
    // A creation delayed 8 s leaves time to remove the control after 2 s, about 6 s before the
    // answer.
    script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/broadcasts")},
            {QStringLiteral("delay"), 8}});
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    const int outputMark = m_scene->output().size();
    // Presses a separate control made for this case; it must report a creation in flight at once.
    QVERIFY(run(QStringLiteral("var control = scene.makeExtraControl(); scene.inputTitle.text = 'Gone before its answer';"
                               "control.toggle(); return control.broadcastIsStarting")).toBool());
    QTest::qWait(2000);
    run(gone);
    const QJsonArray created = waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts"));
    QCOMPARE(created.size(), 1);
    const QJsonObject reply = created.at(0).toObject().value(QStringLiteral("reply")).toObject();
    const QString uid = reply.value(QStringLiteral("id")).toVariant().toString();
    const QString mount = reply.value(QStringLiteral("server")).toObject().value(QStringLiteral("mount")).toString();
    QVERIFY(!uid.isEmpty());
    const QJsonArray stops = waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/%1/stop").arg(uid));
    QCOMPARE(stops.size(), 1);
    // The stop goes out with the token of the creation, and the service accepts it.
    QCOMPARE(authorizationOf(stops.at(0)), QStringLiteral("OAuth ") + m_token);
    QCOMPARE(stops.at(0).toObject().value(QStringLiteral("status")).toInt(), 200);
    // The mount the creation was granted is no longer on the service's list.
    QVERIFY(!m_standin->control("GET", QStringLiteral("/status")).toObject().value(QStringLiteral("granted_mounts"))
                 .toObject().contains(mount));
    QVERIFY(waitFor(QStringLiteral("return !scene.broadcastStops.isKept(%1)").arg(jsString(uid))));
    for (const QString& call : callsSince(sceneMark))
        QVERIFY2(!call.startsWith(QLatin1String("startBroadcast")), qPrintable(call));
    QVERIFY(noDialogs());
    const QString output = m_scene->output().mid(outputMark);
    // No TypeError in the output shows that nothing touched the gone control or user.
    QVERIFY2(!output.contains(QLatin1String("TypeError")), qPrintable(output.right(2000)));
    // Puts back the demo user and removes any extra control, so later cases see the normal scene.
    run(QStringLiteral("scene.currentUser = scene.demoUser; if (scene.extraControl) scene.extraControl.destroy();"
                       "scene.extraControl = null"));
}

void TestGoLive::recovery_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("continue") << 0;
    QTest::newRow("discard") << 1;
    // -1 stands for closing the dialog with Escape instead of choosing a button.
    QTest::newRow("closed with Escape") << -1;
}

void TestGoLive::recovery()
{
    QFETCH(int, answer);
    // recover-1, recover-2 and recover-0 for the three rows, so their stops never share a path.
    const QString uid = QStringLiteral("recover-%1").arg(answer + 1);
    // Stored options are applied before the engine restarts.
    run(QStringLiteral("scene.settings.encoderOptions = {sq: {bits_per_second: 64000}}; scene.settings.audioQuality = 'sq'"));
    const int logMark = m_standin->logPosition();
    const int sceneMark = mark();
    // Offers a broadcast to recover on m_closedPort; its "Continue" connection is therefore
    // refused.
    run(QStringLiteral("WindowQML.hasRecoverableBroadcast({uid: '%1', title: 'Before the crash', category_name: 'Talk',"
                       " host: '127.0.0.1', port: %2, mount: '/live/%1', bitrate: 60, quality: 0, is_live: 1})")
            .arg(uid).arg(m_closedPort));
    // The offer opens its dialog at once, inside the same command.
    QList<QJsonObject> modals = eventsSince(sceneMark, QStringLiteral("modal"));
    QCOMPARE(modals.size(), 1);
    QCOMPARE(modals.at(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("Recover live broadcast?"));
    QCOMPARE(modals.at(0).value(QStringLiteral("textDetails")).toString(),
             QStringLiteral("Oh no. A broadcast ended unexpectedly before the app closed.\nDo you want to continue this broadcast?"));
    QCOMPARE(modals.at(0).value(QStringLiteral("buttons")).toArray(), (QJsonArray{QStringLiteral("Continue"), QStringLiteral("Discard")}));
    const int answerMark = mark();
    run(QStringLiteral("scene.answerModal(%1)").arg(answer));
    QVERIFY(m_scene->output().contains(QStringLiteral("handleHasRecoverableBroadcast: broadcastInfo was {")));
    const QStringList calls = callsSince(answerMark);
    QStringList labels;
    for (const QJsonObject& hit : eventsSince(answerMark, QStringLiteral("analytics")))
        labels.append(hit.value(QStringLiteral("label")).toString());

    // "Continue" sets up the stored 'sq' options and restarts the engine with the record's own
    // host, port, mount, bitrate and quality. It puts the title back in the field. When the first
    // connection fails, the continued broadcast gets the one stop, and no creation is sent.
    if (answer == 0) {
        QCOMPARE(calls.mid(0, 5), (QStringList{
            QStringLiteral("setEncoderType aacfdk"), QStringLiteral("setEncoderOptions {\"bits_per_second\":64000}"),
            QStringLiteral("updateEncoderBps 64000"),
            QStringLiteral("startBroadcastExtraParams %1 Before the crash Talk 127.0.0.1 %2 /live/%1 60 0").arg(uid).arg(m_closedPort),
            QStringLiteral("beginProtectedSession")}));
        QCOMPARE(labels.value(0), QStringLiteral("continued"));
        QCOMPARE(run(QStringLiteral("return scene.inputTitle.text")).toString(), QStringLiteral("Before the crash"));
        // Nothing listens there: the first connection fails as any other,
        // and the continued broadcast is stopped on the service.
        QVERIFY(waitForModal(answerMark));
        QCOMPARE(eventsSince(answerMark, QStringLiteral("modal")).value(0).value(QStringLiteral("textMain")).toString(),
                 QStringLiteral("Connection failed."));
        run(QStringLiteral("scene.answerModal(1)"));
        QCOMPARE(waitForRequests(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts/%1/stop").arg(uid)).size(), 1);
        // One request in all under /broadcasts: the stop. No creation was made.
        QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts.*")).size(), 1);
    } else if (answer == 1) {
        // "Discard" finishes the records and posts a stop. The service does not know the uid, and
        // that refusal is only reported. Then the publish prompt opens.
        QCOMPARE(calls, QStringList{QStringLiteral("markAllBroadcastsAsFinished")});
        // The stand-in knows no such broadcast: its refusal is only reported.
        QCOMPARE(labels.mid(0, 2), (QStringList{QStringLiteral("discard"), QStringLiteral("dialog_shown")}));
        QVERIFY(m_standin->waitForLog([&](const QJsonObject& entry) {
            return entry.value(QStringLiteral("path")).toString() == QStringLiteral("/broadcasts/%1/stop").arg(uid);
        }, logMark).size() > 0);
        modals = eventsSince(answerMark, QStringLiteral("modal"));
        QCOMPARE(modals.value(0).value(QStringLiteral("textMain")).toString(), QStringLiteral("Go to your recording"));
        run(QStringLiteral("scene.answerModal(1)"));
    } else {
        // Escape finishes the records, logs the unhandled button and sends the "unknown_value"
        // analytics. It sends no request and leaves no dialog open.
        QCOMPARE(calls, QStringList{QStringLiteral("markAllBroadcastsAsFinished")});
        QCOMPARE(labels, QStringList{QStringLiteral("unknown_value")});
        QVERIFY(m_scene->output().contains(QStringLiteral("Button -1 in recover broadcast modal not handled!")));
        QTest::qWait(1000);
        QCOMPARE(requestsSince(logMark, QStringLiteral("POST"), QStringLiteral("/broadcasts.*")).size(), 0);
        QVERIFY(noDialogs());
    }
    // Clears the options this case stored, so cases after it start with none.
    run(QStringLiteral("scene.settings.encoderOptions = null"));
}

// A fixed encoder of the account goes to the engine whatever the quality,
// stores nothing and hides the choice; a type the engine refuses ends like a
// refused connection.
void TestGoLive::staticEncoder()
{
    // A static encoder type and options: the quality button switches to static mode.
    run(QStringLiteral("scene.settings.staticEncoderType = 'mp3lame';"
                       "scene.settings.staticEncoderOptions = {bits_per_second: 96000}"));
    QCOMPARE(run(QStringLiteral("return scene.qualityButton.staticMode")).toBool(), true);
    // The stored type is read before and after, to show that the static encoder stores nothing.
    const QString storedBefore = run(QStringLiteral("return JSON.stringify(scene.userSetting('encoder_type', null))")).toString();
    int sceneMark = mark();
    // The engine gets the fixed type, options and bitrate, whatever quality is chosen.
    run(QStringLiteral("scene.updateEncoderOptions()"));
    QCOMPARE(callsSince(sceneMark), (QStringList{QStringLiteral("setEncoderType mp3lame"),
                                                 QStringLiteral("setEncoderOptions {\"bits_per_second\":96000}"),
                                                 QStringLiteral("updateEncoderBps 96000")}));
    QCOMPARE(run(QStringLiteral("return JSON.stringify(scene.userSetting('encoder_type', null))")).toString(), storedBefore);

    // A type the engine refuses: going live ends like a refused connection. The type goes to the
    // engine first, then the session is ended, and no live record is left.
    run(QStringLiteral("scene.settings.staticEncoderType = 'opus-of-the-future'"));
    sceneMark = mark();
    run(QStringLiteral("scene.inputTitle.text = 'Unknown encoder'; scene.control.toggle()"));
    QVERIFY(waitForModal(sceneMark));
    QCOMPARE(eventsSince(sceneMark, QStringLiteral("modal")).value(0).value(QStringLiteral("textMain")).toString(),
             QStringLiteral("Connection failed."));
    const QStringList calls = callsSince(sceneMark);
    QCOMPARE(calls.first(), QStringLiteral("setEncoderType opus-of-the-future"));
    QVERIFY(calls.endsWith(QStringLiteral("endProtectedSession")));
    QCOMPARE(run(QStringLiteral("return WindowQML.findCurrentLiveBroadcast() === undefined")).toBool(), true);
    run(QStringLiteral("scene.answerModal(1)"));
}

void TestGoLive::cleanupTestCase()
{
    // Nothing the components ran went wrong on the way (a failed binding or
    // handler only shows as a warning "FILE:LINE: message"; call stacks of
    // logged errors name their frames as "function@FILE:LINE").
    if (m_scene) {
        // A warning from one of the listed components, with its line and optional column, at any
        // point in the whole run fails the test case. The first one found is printed.
        const QRegularExpression failure(QStringLiteral(
            "qrc:/(ButtonStartBroadcast|Clock|StatusBar|StatusReconnecting|LiveStatusBroadcastIndicator|"
            "ButtonAudioQuality|EncoderSettings|BroadcastStops)\\.qml:\\d+(:\\d+)?: [^\\n]*"));
        const QRegularExpressionMatch match = failure.match(m_scene->output());
        QVERIFY2(!match.hasMatch(), qPrintable(match.captured(0)));
    }
    if (m_scene)
        run(QStringLiteral("WindowQML.quitSignalConfirmed()"), 5000);
    if (m_scene)
        QVERIFY(m_scene->process().waitForFinished(30000) || (m_scene->process().kill(), true));
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestGoLive)

#include "tst_golive.moc"
