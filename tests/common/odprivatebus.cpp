/*
 * Starts a dbus-daemon as a child and learns its address from the first line it prints; without a
 * service folder it uses the stock session configuration, with one it writes a configuration
 * there. applyToThisProcess then exports that address through the bus variables.
 */
#include "odprivatebus.h"

#include <QDeadlineTimer>
#include <QFile>

QString odStartAndReadFirstLine(QProcess& process, const QString& program, const QStringList& arguments, int timeoutMs)
{
    process.start(program, arguments);
    // One deadline covers both starting and the first line, so timeoutMs bounds the whole wait
    // rather than each step.
    QDeadlineTimer deadline(timeoutMs);
    if (!process.waitForStarted(int(deadline.remainingTime())))
        return QString();
    QByteArray output;
    // Output can come in pieces, so reads accumulate until a newline appears; only the text before
    // it, trimmed, is returned: "unix:path=/tmp/x\n" gives "unix:path=/tmp/x".
    while (!output.contains('\n')) {
        if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
            return QString();
        output += process.readAllStandardOutput();
    }
    return QString::fromLocal8Bit(output.left(output.indexOf('\n')).trimmed());
}

ODPrivateBus::~ODPrivateBus() = default;

bool ODPrivateBus::start(QString* error, const QString& serviceDir)
{
    // --print-address=1 writes the address to standard output, the line odStartAndReadFirstLine
    // waits for; --nofork keeps the daemon itself as m_daemon's child.
    QStringList arguments{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
    if (serviceDir.isEmpty()) {
        arguments << QStringLiteral("--session");
    } else {
        // The session bus's rules, with no service directory but this one.
        const QString configPath = serviceDir + QStringLiteral("/bus.conf");
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = configPath + QStringLiteral(": ") + config.errorString();
            return false;
        }
        // Any connection may own any name and send anywhere, eavesdropping included; toHtmlEscaped
        // keeps a folder path with & or < from breaking the XML.
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC"
                                    " \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig>\n"
                                    "  <type>session</type>\n"
                                    "  <listen>unix:tmpdir=/tmp</listen>\n"
                                    "  <servicedir>%1</servicedir>\n"
                                    "  <policy context=\"default\">\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n"
                                    "    <allow own=\"*\"/>\n"
                                    "  </policy>\n"
                                    "</busconfig>\n")
                         .arg(serviceDir.toHtmlEscaped())
                         .toUtf8());
        config.close();
        arguments << QStringLiteral("--config-file=") + configPath;
    }
    m_address = odStartAndReadFirstLine(m_daemon, QStringLiteral("dbus-daemon"), arguments);
    // An empty address covers both a failed start and a daemon that exited or stayed silent, hence
    // both the process error and its standard error.
    if (m_address.isEmpty()) {
        *error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString()
            + QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return false;
    }
    return true;
}

void ODPrivateBus::applyToThisProcess(bool alsoAsSystemBus) const
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());
    if (alsoAsSystemBus)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLocal8Bit());
}
