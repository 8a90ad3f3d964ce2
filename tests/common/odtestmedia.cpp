#include "odtestmedia.h"

#include <QDebug>
#include <QProcess>

namespace {

// ffmpeg and ffprobe are quick on these small files, but a loaded machine
// running tests in parallel can stall them for a while.
constexpr int kToolTimeoutMs = 60000;

bool runTool(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(kToolTimeoutMs) || !process.waitForFinished(kToolTimeoutMs)) {
        qWarning().noquote() << program << "did not run:" << process.errorString();
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed:"
                             << QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

bool odMakeAudioFile(const QString& path, double seconds, const QMap<QString, QString>& tags, const QString& format,
                     const QStringList& extraArguments)
{
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                          QStringLiteral("-ac"), QStringLiteral("2")};
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        arguments << QStringLiteral("-metadata") << it.key() + QLatin1Char('=') + it.value();
    arguments << extraArguments;
    if (!format.isEmpty())
        arguments << QStringLiteral("-f") << format;
    arguments << path;
    return runTool(QStringLiteral("ffmpeg"), arguments, nullptr);
}

double odProbeDuration(const QString& path)
{
    QByteArray output;
    const QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                QStringLiteral("format=duration"), QStringLiteral("-of"),
                                QStringLiteral("csv=p=0"), path};
    if (!runTool(QStringLiteral("ffprobe"), arguments, &output))
        return -1;
    bool ok = false;
    const double duration = output.trimmed().toDouble(&ok);
    return ok ? duration : -1;
}
