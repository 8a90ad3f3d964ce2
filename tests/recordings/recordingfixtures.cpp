/*
 * Builds test input files and reference digests with outside tools. odMakeDataFile repeats one 64
 * KiB pattern up to the requested size. odShellMd5OfHead hashes a file's first bytes through sh,
 * head and md5sum, which gives an MD5 made outside Qt to check Qt's against.
 */
#include "recordingfixtures.h"

#include <QFile>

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

QString odShellMd5OfHead(const QString& path, qint64 bytes)
{
    // The path travels as a positional argument, never inside the script.
    const ODMediaRun run = odRunMediaTool(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("head -c \"$1\" \"$2\" | md5sum"), QStringLiteral("sh"),
            QString::number(bytes), path });
    if (!run.ran || run.exitCode != 0)
        return QString();
    // md5sum prints the digest, then spaces and a name, so only the first space-separated token is
    // kept; value(0) gives an empty string when there is none.
    return QString::fromLatin1(run.output.split(' ').value(0).trimmed());
}
