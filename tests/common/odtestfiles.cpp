#include "odtestfiles.h"

#include <QFile>

QByteArray odReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QRegularExpression& odLogLinePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\[\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\\] \\[[DWCFU]\\] "));
    return pattern;
}
