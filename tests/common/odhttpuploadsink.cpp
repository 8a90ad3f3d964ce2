/*
 * Starts the upload sink script under unbuffered python3 and learns its port from a "LISTENING
 * <port>" line. After that, each "REQUEST <json>" line on its stdout becomes a JSON object. Call
 * start() before url(). requests() can be polled repeatedly, and it carries a partial line over to
 * the next call.
 */
#include "odhttpuploadsink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>

ODHttpUploadSink::ODHttpUploadSink()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ODHttpUploadSink::~ODHttpUploadSink()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ODHttpUploadSink::scriptPath()
{
    return QStringLiteral(OD_TEST_COMMON_DIR "/odhttpuploadsink.py");
}

bool ODHttpUploadSink::start()
{
    // "-u" turns off Python's output buffering, so each status line arrives as soon as the script
    // prints it.
    m_process.start(QStringLiteral("python3"), { QStringLiteral("-u"), scriptPath() });
    if (!m_process.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("LISTENING ")) {
                m_port = quint16(line.mid(10).toUInt());
                return m_port != 0;
            }
            // Lines printed before the LISTENING line are skipped.
            continue;
        }
        // Waits no longer than the remaining deadline and at least 1 ms. A false return, from
        // process exit or timeout, ends the loop.
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    return false;
}

QString ODHttpUploadSink::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<QJsonObject> ODHttpUploadSink::requests()
{
    m_pending += m_process.readAllStandardOutput();
    int newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline).trimmed();
        // Bytes after the last newline stay in m_pending until the rest of their line arrives.
        m_pending.remove(0, newline + 1);
        if (line.startsWith("REQUEST "))
            m_requests.append(QJsonDocument::fromJson(line.mid(8)).object());
    }
    return m_requests;
}
