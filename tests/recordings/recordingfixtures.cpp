#include "recordingfixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

bool odRunProgram(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(300000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool odMakeAudio(const QString& path, const QStringList& ffmpegArguments)
{
    QStringList arguments { QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error") };
    arguments << ffmpegArguments << path;
    return odRunProgram(QStringLiteral("ffmpeg"), arguments) && QFileInfo(path).size() > 0;
}

bool odMakeSineTone(const QString& path, double seconds, const QStringList& encoderArguments)
{
    QStringList arguments { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-ac"), QStringLiteral("2"),
        QStringLiteral("-ar"), QStringLiteral("44100") };
    return odMakeAudio(path, arguments << encoderArguments);
}

bool odMakeDataFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(64 * 1024, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 7 + i / 251) & 0xff);
    for (qint64 written = 0; written < size;) {
        const qint64 n = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

double odProbeDuration(const QString& path)
{
    QByteArray output;
    const bool ok = odRunProgram(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("format=duration"), QStringLiteral("-of"),
            QStringLiteral("default=noprint_wrappers=1:nokey=1"), path },
        &output);
    bool number = false;
    const double seconds = output.trimmed().toDouble(&number);
    return ok && number ? seconds : -1.0;
}

QString odShellMd5OfHead(const QString& path, qint64 bytes)
{
    QByteArray output;
    // The path travels as a positional argument, never inside the script.
    if (!odRunProgram(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("head -c \"$1\" \"$2\" | md5sum"), QStringLiteral("sh"),
                QString::number(bytes), path },
            &output))
        return QString();
    return QString::fromLatin1(output.split(' ').value(0).trimmed());
}
