/*
 * Starts the sound settings program found on the search path as a detached process. When the
 * program is missing or fails to start, it only logs.
 */
#include "odsoundpreferences.h"

#include <QDebug>
#include <QProcess>
#include <QStandardPaths>

void ODOpenMacSoundPreferencesPane()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
    if (program.isEmpty()) {
        qDebug() << "No sound settings program was found (pavucontrol is not installed)";
        return;
    }
    if (!QProcess::startDetached(program, {}))
        qWarning().noquote() << "Could not start the sound settings program" << program;
}
