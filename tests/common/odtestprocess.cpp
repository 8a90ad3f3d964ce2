/*
 * Wraps a QProcess for a program in the build's OD_TEST_BIN_DIR folder, with standard output and
 * error merged. Output is gathered into m_output whenever waitForOutput, output, waitForFinished
 * or kill is called, so text builds up in order across calls. start and startAsOtherUser clear it
 * first, and signals go straight to the started process's pid.
 */
#include "odtestprocess.h"

#include "odotheruser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <csignal>

#ifndef OD_TEST_BIN_DIR
#error "OD_TEST_BIN_DIR names the folder of the built programs"
#endif

ODTestProcess::ODTestProcess(const QString& program, const QProcessEnvironment& environment)
    : m_program(binaryPath(program))
{
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ODTestProcess::~ODTestProcess()
{
    if (isRunning())
        kill();
}

QString ODTestProcess::binaryPath(const QString& program)
{
    return QDir(QStringLiteral(OD_TEST_BIN_DIR)).filePath(program);
}

bool ODTestProcess::start(const QStringList& arguments)
{
    m_output.clear();
    m_process.start(m_program, arguments);
    return m_process.waitForStarted(10000);
}

bool ODTestProcess::startAsOtherUser(const QStringList& arguments)
{
    // setpriv execs the program: the process started is the program.
    const QStringList command = odAsOtherUserHere(QStringList{m_program} + arguments);
    m_output.clear();
    m_process.start(command.first(), command.mid(1));
    return m_process.waitForStarted(10000);
}

qint64 ODTestProcess::pid() const
{
    return m_process.processId();
}

void ODTestProcess::gather()
{
    m_output += QString::fromLocal8Bit(m_process.readAll());
}

bool ODTestProcess::waitForOutput(const QRegularExpression& pattern, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        gather();
        // A match is checked before the deadline, so output that arrived in the last round still
        // counts.
        if (pattern.match(m_output).hasMatch())
            return true;
        if (deadline.hasExpired())
            return false;
        // Once the process has ended, one more gather collects what was buffered, and that final
        // text decides the result.
        if (m_process.state() == QProcess::NotRunning) {
            gather();
            return pattern.match(m_output).hasMatch();
        }
        // Each round waits at most 100 ms for more output before checking again.
        m_process.waitForReadyRead(int(qMin<qint64>(100, deadline.remainingTime())));
    }
}

bool ODTestProcess::waitForOutput(const QString& text, int timeoutMs)
{
    // The text is escaped so that it matches literally, even when it contains characters such as [
    // or (.
    return waitForOutput(QRegularExpression(QRegularExpression::escape(text)), timeoutMs);
}

QString ODTestProcess::output()
{
    gather();
    return m_output;
}

void ODTestProcess::closeInput()
{
    m_process.closeWriteChannel();
}

bool ODTestProcess::waitForFinished(int timeoutMs)
{
    // A process that has already ended is not waited on, because QProcess::waitForFinished returns
    // false when nothing runs.
    const bool finished = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    gather();
    return finished;
}

bool ODTestProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

int ODTestProcess::exitCode() const
{
    return m_process.exitCode();
}

QProcess::ExitStatus ODTestProcess::exitStatus() const
{
    return m_process.exitStatus();
}

// True when the process has already ended; otherwise the signal is sent and the process is
// awaited, gathering its output.
bool ODTestProcess::signalAndWait(int signalNumber, int timeoutMs)
{
    if (!isRunning())
        return true;
    ::kill(pid_t(m_process.processId()), signalNumber);
    return waitForFinished(timeoutMs);
}

void ODTestProcess::kill()
{
    // The process is reaped for up to 10 s, then whatever it wrote is gathered.
    m_process.kill();
    m_process.waitForFinished(10000);
    gather();
}
