#include "odprivatebus.h"

#include <QDeadlineTimer>

QString odStartAndReadFirstLine(QProcess& process, const QString& program, const QStringList& arguments, int timeoutMs)
{
    process.start(program, arguments);
    QDeadlineTimer deadline(timeoutMs);
    if (!process.waitForStarted(int(deadline.remainingTime())))
        return QString();
    QByteArray output;
    while (!output.contains('\n')) {
        if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
            return QString();
        output += process.readAllStandardOutput();
    }
    return QString::fromLocal8Bit(output.left(output.indexOf('\n')).trimmed());
}

ODPrivateBus::~ODPrivateBus() = default;

bool ODPrivateBus::start(QString* error)
{
    m_address = odStartAndReadFirstLine(m_daemon, QStringLiteral("dbus-daemon"),
                                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                         QStringLiteral("--print-address=1")});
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
