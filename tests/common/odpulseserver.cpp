/*
 * Runs a PulseAudio daemon as a child with everything under one folder: start writes a script that
 * opens an anonymous native socket in folder/runtime followed by the caller's lines, launches the
 * daemon with HOME and XDG folders there, then polls pactl info until it answers. pactl and
 * applyToThisProcess reach it through PULSE_SERVER at address(); stop, also run by the destructor,
 * ends it.
 */
#include "odpulseserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

ODPulseServer::ODPulseServer(const QString& folder, const QStringList& configLines)
    : m_folder(folder)
    , m_configLines(configLines)
{
}

ODPulseServer::~ODPulseServer()
{
    stop();
}

QString ODPulseServer::address() const
{
    // Must match the socket= path that start writes into server.pa.
    return QStringLiteral("unix:") + m_folder + QStringLiteral("/runtime/native");
}

bool ODPulseServer::start(QString* error)
{
    const QString runtime = m_folder + QStringLiteral("/runtime");
    if (!QDir().mkpath(runtime)) {
        *error = QStringLiteral("cannot make ") + runtime;
        return false;
    }
    // The runtime folder becomes owner-only before the daemon gets it as XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString script = m_folder + QStringLiteral("/server.pa");
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write ") + script;
            return false;
        }
        // The socket module comes first and the caller's lines follow; auth-anonymous lets clients
        // connect without a cookie. With one config line the script has two lines.
        QStringList lines{QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native").arg(runtime)};
        lines += m_configLines;
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_folder);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder + QStringLiteral("/config"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // -n skips the default script so only server.pa loads; no daemonizing keeps m_server tracking
    // the daemon; exit-idle-time -1 keeps it up with no clients; its log goes to pulse.log.
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                    QStringLiteral("-n"), QStringLiteral("-F"), script,
                    QStringLiteral("--log-target=file:") + m_folder + QStringLiteral("/pulse.log")});
    if (!m_server.waitForStarted(10000)) {
        *error = QStringLiteral("pulseaudio did not start: ") + m_server.errorString();
        return false;
    }
    // Generous: under parallel load the server may take a few seconds.
    QDeadlineTimer deadline(30000);
    // Started is not ready: pactl info is tried every 100 ms until it succeeds; if the daemon
    // exits meanwhile, its merged output becomes the reason.
    while (!deadline.hasExpired()) {
        if (!pactl({QStringLiteral("info")}).isNull())
            return true;
        if (m_server.state() == QProcess::NotRunning) {
            *error = QStringLiteral("pulseaudio ended: ") + QString::fromLocal8Bit(m_server.readAll());
            return false;
        }
        QThread::msleep(100);
    }
    *error = QStringLiteral("pulseaudio did not answer");
    return false;
}

void ODPulseServer::stop()
{
    // Before start or after an earlier stop there is nothing to end; otherwise terminate, and kill
    // after 10 s.
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(10000)) {
        m_server.kill();
        m_server.waitForFinished(10000);
    }
}

void ODPulseServer::applyToThisProcess() const
{
    qputenv("PULSE_SERVER", address().toLocal8Bit());
}

QString ODPulseServer::pactl(const QStringList& arguments) const
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    client.setProcessEnvironment(environment);
    client.start(QStringLiteral("pactl"), arguments);
    // Not finishing within 15 s, a crash or a nonzero exit all give a null string; the kill ends a
    // pactl still hanging.
    if (!client.waitForFinished(15000) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        client.kill();
        client.waitForFinished(5000);
        return QString();
    }
    // Not null even when the command printed nothing: success.
    const QString output = QString::fromUtf8(client.readAllStandardOutput());
    // Converted to a non-null empty string, so callers tell success with no output from failure by
    // isNull.
    return output.isNull() ? QStringLiteral("") : output;
}
