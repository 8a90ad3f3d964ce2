/*
 * Runs the echo script under python3 and reads its standard output. start() waits for a "PORT <n>"
 * line, url() builds addresses on that port, and requests() collects the later "REQUEST <path>"
 * lines. url() is only useful after start() succeeds, because the port stays 0 until then.
 */
#include "odechoserver.h"

#include <QtTest>

ODEchoServer::ODEchoServer(const QString& scriptPath)
    : m_scriptPath(scriptPath)
{
}

ODEchoServer::~ODEchoServer()
{
    // Closing stdin lets the script end by itself; it is killed only if it is still running after
    // ten seconds.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
}

bool ODEchoServer::start(const QString& certificate, const QString& key)
{
    m_secure = !certificate.isEmpty();
    // Stderr passes through to the test's output, and stdout is kept for parsing.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{m_scriptPath};
    if (m_secure)
        arguments << certificate << key;
    m_process.start(QStringLiteral("python3"), arguments);
    if (!m_process.waitForStarted(30000))
        return false;
    if (!QTest::qWaitFor([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                         30000))
        return false;
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("PORT "))
        return false;
    // A first line of "PORT 8443" gives 8443. A tail that is not a number parses as 0, so start()
    // fails.
    m_port = quint16(line.mid(5).toUInt());
    return m_port != 0;
}

QUrl ODEchoServer::url(const QString& path, const QList<QByteArray>& setCookies) const
{
    QUrl url(QStringLiteral("%1://127.0.0.1:%2%3")
                 .arg(m_secure ? QStringLiteral("https") : QStringLiteral("http"))
                 .arg(m_port)
                 .arg(path));
    QByteArrayList items;
    for (const QByteArray& cookie : setCookies)
        items.append("cookie=" + QUrl::toPercentEncoding(QString::fromUtf8(cookie)));
    if (!items.isEmpty())
        url.setQuery(QString::fromLatin1(items.join('&')), QUrl::StrictMode);
    return url;
}

QStringList ODEchoServer::requests()
{
    while (m_process.canReadLine()) {
        const QString line = QString::fromUtf8(m_process.readLine().trimmed());
        if (line.startsWith(QLatin1String("REQUEST ")))
            m_requests.append(line.mid(8));
    }
    return m_requests;
}
