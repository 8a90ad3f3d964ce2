/*
 * Talks to the UI driver plugin over a local socket with newline-separated JSON. Each command gets
 * a fresh numeric id, and request() reads answer lines into m_buffer until one carries that id.
 * environment() prepares a program so it loads the plugin, and connectTo() must succeed before any
 * command is sent. The helpers add a "cmd" field to the caller's criteria, and ok() turns an
 * answer into a bool while keeping its error text in m_lastError.
 */
#include "oduidriverclient.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

QProcessEnvironment ODUiDriverClient::environment(QProcessEnvironment base, const QString& socketPath,
                                                  const QString& display)
{
    const QString pluginDir = QStringLiteral(OD_TEST_PLUGIN_DIR);
    const QString inherited = base.value(QStringLiteral("QT_PLUGIN_PATH"));
    // The plugin folder goes first and any inherited value follows after a colon, e.g. "/a"
    // becomes "<pluginDir>:/a".
    base.insert(QStringLiteral("QT_PLUGIN_PATH"),
                inherited.isEmpty() ? pluginDir : pluginDir + QLatin1Char(':') + inherited);
    // Generic plugin syntax is name:parameter, so the socket path reaches the plugin as its
    // parameter.
    base.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("oduidriver:") + socketPath);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.insert(QStringLiteral("DISPLAY"), display);
    base.remove(QStringLiteral("QT_QUICK_BACKEND"));
    return base;
}

bool ODUiDriverClient::connectTo(const QString& socketPath, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        m_socket.connectToServer(socketPath);
        // Each attempt waits up to one second, then pauses 100 ms, since the program may not have
        // created its listener yet.
        if (m_socket.waitForConnected(1000))
            return true;
        m_socket.abort();
        QThread::msleep(100);
    }
    m_lastError = QStringLiteral("the UI driver never listened on ") + socketPath;
    return false;
}

QJsonObject ODUiDriverClient::request(QJsonObject command, int timeoutMs)
{
    const int id = m_nextId++;
    command.insert(QStringLiteral("id"), id);
    // One compact JSON object per line; the id is added to the caller's copy of the command.
    m_socket.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_socket.flush();
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int newline;
        // Lines with any other id are consumed and dropped; bytes after the last newline stay in
        // m_buffer for the next call.
        while ((newline = m_buffer.indexOf('\n')) >= 0) {
            const QJsonObject answer = QJsonDocument::fromJson(m_buffer.left(newline)).object();
            m_buffer.remove(0, newline + 1);
            if (answer.value(QStringLiteral("id")).toInt() == id)
                return answer;
        }
        // Buffered lines are parsed before the deadline is checked, so an answer that already
        // arrived still counts.
        if (deadline.hasExpired() || m_socket.state() != QLocalSocket::ConnectedState)
            break;
        // Waits in slices of at most one second, so a lost connection ends the loop within about a
        // second.
        if (m_socket.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000))))
            m_buffer += m_socket.readAll();
    }
    // A synthetic failure such as {"ok": false, "error": "no answer to click"}, so callers treat
    // silence like an error.
    return {{"ok", false}, {"error", QStringLiteral("no answer to ") + command.value(QStringLiteral("cmd")).toString()}};
}

bool ODUiDriverClient::ok(const QJsonObject& answer)
{
    const bool fine = answer.value(QStringLiteral("ok")).toBool();
    if (!fine)
        m_lastError = answer.value(QStringLiteral("error")).toString();
    return fine;
}

QJsonArray ODUiDriverClient::windows()
{
    return request({{"cmd", "windows"}}).value(QStringLiteral("windows")).toArray();
}

QJsonArray ODUiDriverClient::find(const QJsonObject& criteria)
{
    QJsonObject command = criteria;
    command.insert(QStringLiteral("cmd"), QStringLiteral("find"));
    return request(command).value(QStringLiteral("items")).toArray();
}

bool ODUiDriverClient::click(const QJsonObject& criteria)
{
    QJsonObject command = criteria;
    command.insert(QStringLiteral("cmd"), QStringLiteral("click"));
    return ok(request(command));
}

bool ODUiDriverClient::type(const QString& text, const QString& window)
{
    return ok(request({{"cmd", "type"}, {"text", text}, {"window", window}}));
}

bool ODUiDriverClient::key(const QString& name, const QString& window)
{
    return ok(request({{"cmd", "key"}, {"key", name}, {"window", window}}));
}

QJsonObject ODUiDriverClient::waitFor(const QJsonObject& criteria, int timeoutMs, bool gone)
{
    QJsonObject command = criteria;
    command.insert(QStringLiteral("cmd"), QStringLiteral("wait"));
    command.insert(QStringLiteral("timeout"), timeoutMs);
    command.insert(QStringLiteral("gone"), gone);
    // The driver waits on its own side for timeoutMs; the socket wait gets 10 seconds more so its
    // answer can still arrive.
    const QJsonObject answer = request(command, timeoutMs + 10000);
    // An empty object means failure, which waitForWindow relies on.
    return ok(answer) ? answer : QJsonObject();
}

bool ODUiDriverClient::waitForWindow(const QString& window, int timeoutMs)
{
    return !waitFor({{"window", window}}, timeoutMs).isEmpty();
}

bool ODUiDriverClient::close(const QString& window)
{
    return ok(request({{"cmd", "close"}, {"window", window}}));
}

bool ODUiDriverClient::grab(const QString& window, const QString& path)
{
    return ok(request({{"cmd", "grab"}, {"window", window}, {"path", path}}));
}
