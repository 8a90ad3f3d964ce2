/*
 * Writes a shell stub named xdg-open into a bin folder under the environment's root, puts that
 * folder first on PATH and clears the variables that name a desktop or browser; odOpenedByStub
 * reads back the log the stub appends to.
 */
#include "odopenerstub.h"

#include "odtestenvironment.h"

#include <QDir>
#include <QFile>

QString odInstallOpenerStub(const ODTestEnvironment& environment)
{
    const QString bin = QDir(environment.root()).filePath(QStringLiteral("bin"));
    const QString log = QDir(environment.root()).filePath(QStringLiteral("xdg-open.log"));
    QDir().mkpath(bin);
    QFile stub(QDir(bin).filePath(QStringLiteral("xdg-open")));
    if (!stub.open(QIODevice::WriteOnly))
        return QString();
    // The stub appends only its first argument, one line per call, to the file OD_OPENER_LOG
    // names.
    stub.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$OD_OPENER_LOG\"\n");
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("OD_OPENER_LOG", log.toLocal8Bit());
    // Prepended, so this stub is found before any xdg-open already on PATH.
    qputenv("PATH", bin.toLocal8Bit() + ':' + qgetenv("PATH"));
    for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID"})
        qunsetenv(name);
    return log;
}

QStringList odOpenedByStub(const QString& logPath)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
