/*
 * Starts the od-standin program through ODTestProcess, waits for its JSON "ready" line and keeps
 * that object, from which every address accessor reads one key. start() also makes this test
 * process trust the certificate named in that line. control() sends one HTTP request to the
 * control listener with a local QNetworkAccessManager and blocks in a nested event loop until the
 * reply; issueToken, pushHubEvent, log and logPosition wrap it. stop() ends the program by closing
 * its standard input, killing it only when the wait runs out.
 */
#include "odteststandin.h"

#include "app/odtrust.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

ODTestStandin::ODTestStandin(const QProcessEnvironment& environment, const QString& stateFolder)
    : m_stateFolder(stateFolder)
    , m_process(std::make_unique<ODTestProcess>(QStringLiteral("od-standin"), environment))
{
}

ODTestStandin::~ODTestStandin()
{
    stop();
}

bool ODTestStandin::start(bool withIcecast, const QStringList& extraArguments, int timeoutMs)
{
    // --free-ports lets the program pick its ports; they reach the test only through the ready
    // line.
    QStringList arguments{QStringLiteral("--state"), m_stateFolder, QStringLiteral("--free-ports")};
    if (!withIcecast)
        arguments << QStringLiteral("--no-icecast");
    arguments << extraArguments;
    if (!m_process->start(arguments))
        return false;
    // MultilineOption makes ^ and $ match at each output line, so captured(0) is exactly the ready
    // line; the static pattern is compiled once.
    static const QRegularExpression readyLine(QStringLiteral("^\\{\"event\": \"ready\".*$"),
                                              QRegularExpression::MultilineOption);
    if (!m_process->waitForOutput(readyLine, timeoutMs))
        return false;
    const QRegularExpressionMatch match = readyLine.match(m_process->output());
    m_ready = QJsonDocument::fromJson(match.captured(0).toUtf8()).object();
    // A ready line that is not valid JSON yields an empty object and counts as a failed start.
    if (m_ready.isEmpty())
        return false;
    // Every access manager, socket and page of this process trusts it as the
    // program does, and a program started with a copy of this process's
    // environment too.
    qputenv(kODExtraCaCertificatesVariable, QFile::encodeName(certificate()));
    ODTrustExtraCaCertificates();
    return true;
}

bool ODTestStandin::stop(int timeoutMs)
{
    // A program that was never started or has already ended counts as stopped cleanly.
    if (!m_process->isRunning())
        return true;
    // Closing standard input asks the program to end; kill() follows only after the wait runs out,
    // and the result is then false.
    m_process->closeInput();
    if (m_process->waitForFinished(timeoutMs))
        return true;
    m_process->kill();
    return false;
}

bool ODTestStandin::isRunning() const { return m_process->isRunning(); }
QString ODTestStandin::output() { return m_process->output(); }
QJsonObject ODTestStandin::ready() const { return m_ready; }
// Each accessor returns an empty string when the key is absent, which is also the case before a
// successful start().
QString ODTestStandin::apiHost() const { return m_ready.value(QStringLiteral("api")).toString(); }
QString ODTestStandin::loginHost() const { return m_ready.value(QStringLiteral("login")).toString(); }
QString ODTestStandin::hubInfoUrl() const { return m_ready.value(QStringLiteral("hub_info")).toString(); }
QString ODTestStandin::hubUrl() const { return m_ready.value(QStringLiteral("hub")).toString(); }
QString ODTestStandin::analyticsUrl() const { return m_ready.value(QStringLiteral("analytics")).toString(); }
QString ODTestStandin::webUrl() const { return m_ready.value(QStringLiteral("web")).toString(); }
QString ODTestStandin::controlUrl() const { return m_ready.value(QStringLiteral("control")).toString(); }

QString ODTestStandin::certificate() const { return m_ready.value(QStringLiteral("certificate")).toString(); }

void ODTestStandin::trustIn(QProcessEnvironment& environment) const
{
    environment.insert(QString::fromLatin1(kODExtraCaCertificatesVariable), certificate());
}
qint64 ODTestStandin::pid() const { return m_process->pid(); }

quint16 ODTestStandin::icecastPort() const
{
    // Reads the nested icecast.port value; 0 when the ready line has no such value.
    return quint16(m_ready.value(QStringLiteral("icecast")).toObject().value(QStringLiteral("port")).toInt());
}

QJsonValue ODTestStandin::control(const QByteArray& method, const QString& path, const QJsonValue& body, int* status)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(controlUrl() + path));
    QByteArray payload;
    // Undefined or null sends no payload and no content type; any body that is not an object goes
    // through toArray().
    if (!body.isUndefined() && !body.isNull()) {
        payload = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    // The manager lives in this frame, so the call must complete here; the nested loop quits on
    // finished or after 30 seconds, whichever comes first.
    QNetworkReply* reply = manager.sendCustomRequest(request, method, payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // When no reply arrived, the status attribute is unset and toInt() gives 0.
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An empty or non-JSON answer yields an empty object.
    const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
    delete reply;
    if (answer.isArray())
        return answer.array();
    return answer.object();
}

QString ODTestStandin::issueToken(int userId)
{
    return control("POST", QStringLiteral("/tokens"), QJsonObject{{QStringLiteral("user_id"), userId}})
        .toObject()
        .value(QStringLiteral("access_token"))
        .toString();
}

int ODTestStandin::pushHubEvent(const QString& channel, const QString& event, const QJsonValue& data)
{
    const QJsonObject body{{QStringLiteral("channel"), channel}, {QStringLiteral("event"), event},
                           {QStringLiteral("data"), data}};
    return control("POST", QStringLiteral("/hub/push"), body).toObject().value(QStringLiteral("delivered")).toInt();
}

QJsonArray ODTestStandin::log(int since)
{
    return control("GET", QStringLiteral("/log?since=%1").arg(since)).toObject().value(QStringLiteral("entries")).toArray();
}

int ODTestStandin::logPosition()
{
    // Only the "next" field of the answer is used: the position a later log() or waitForLog() can
    // start from.
    return control("GET", QStringLiteral("/log?since=1000000000&kind=none")).toObject().value(QStringLiteral("next")).toInt();
}

QJsonObject ODTestStandin::waitForLog(const std::function<bool(const QJsonObject&)>& predicate, int since,
                                      int timeoutMs)
{
    // Each round re-reads the log from since and returns the first match; the deadline is checked
    // only after a scan, so a zero timeout still scans once.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (const QJsonValue& entry : log(since)) {
            if (predicate(entry.toObject()))
                return entry.toObject();
        }
        if (deadline.hasExpired())
            return {};
        // The wait runs a nested event loop for 100 ms, so queued events of this thread keep being
        // handled between polls.
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
