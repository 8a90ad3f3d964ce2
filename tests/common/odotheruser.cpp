/*
 * Builds command lines that run as the user with id kODOtherUserId through setpriv, runs them,
 * opens folders so that user can write into them, and plants links or world-writable files there
 * as that user; the remaining helpers add the matching test rows and write the 0600 file a planted
 * link points at.
 */
#include "odotheruser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

QStringList odAsOtherUserHere(const QStringList& command)
{
    const QString id = QString::number(kODOtherUserId);
    // Real and effective user and group ids are both switched and supplementary groups dropped, so
    // none of the caller's groups carry over; the environment is the caller's.
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                       QStringLiteral("--clear-groups")}
        + command;
}

QStringList odAsOtherUser(const QStringList& command)
{
    // With an environment of its own: the test's may name programs in folders
    // of root's that the other user cannot enter.
    return odAsOtherUserHere(QStringList{QStringLiteral("env"), QStringLiteral("-i"),
                                         QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"),
                                         QStringLiteral("HOME=/nonexistent"), QStringLiteral("LANG=C.UTF-8")}
                             + command);
}

bool odRunAsOtherUser(const QStringList& command, QByteArray* output)
{
    const QStringList argv = odAsOtherUser(command);
    QProcess process;
    // Merged channels: readAll below returns standard output and error interleaved as they
    // arrived.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(argv.first(), argv.mid(1));
    // Waits at most 60 s; on a timeout the result is false whatever output was read.
    const bool finished = process.waitForFinished(60000);
    if (output)
        *output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool odShareWithOtherUsers(const QString& root, const QString& folder)
{
    const QString top = QDir::cleanPath(root);
    QString path = QDir::cleanPath(folder);
    // Only folders strictly inside root pass: with top "/t/r", "/t/r" itself and "/t/rx" both
    // fail.
    if (!path.startsWith(top + QLatin1Char('/')))
        return false;
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (!QFile::setPermissions(path, all))
        return false;
    // Passable, not readable: the other user reaches the folder only by its name.
    const QFileDevice::Permissions passable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    // Climbs parent by parent up to top, adding the passable bits to each folder's existing ones;
    // for root "/t" and folder "/t/a/b", "/t/a/b" became 0777, then "/t/a" and "/t" gain search
    // rights and the loop stops at top.
    for (path = QFileInfo(path).path(); path.size() >= top.size(); path = QFileInfo(path).path()) {
        if (!QFile::setPermissions(path, QFile::permissions(path) | passable))
            return false;
        if (path == top)
            break;
    }
    return true;
}

bool odPlantAsOtherUser(const QStringList& paths, const QString& linkTarget, const QByteArray& content)
{
    // One shell for every name: exports are looked for under a thousand of them.
    const QString script = QStringLiteral(
        "target=$1; content=$2; shift 2; for p in \"$@\"; do "
        "if [ -n \"$target\" ]; then ln -s \"$target\" \"$p\" || exit 1; "
        "else printf %s \"$content\" > \"$p\" && chmod 666 \"$p\" || exit 1; fi; done");
    return odRunAsOtherUser(QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                                        linkTarget, QString::fromUtf8(content)}
                            + paths);
}

void odAddFoundInSharedFolderRows(const char* ownRow)
{
    // Each row fills the one "found" column; the "own" row comes first when ownRow is given.
    QTest::addColumn<QString>("found");
    if (ownRow)
        QTest::newRow(ownRow) << QStringLiteral("own");
    QTest::newRow("a link to a file of the user, left by another user") << QStringLiteral("link");
    QTest::newRow("a file of another user that all may write") << QStringLiteral("other");
}

bool odWriteUsersPrivateFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Truncate drops earlier content, and permissions are set after writing, so a file that
    // existed with a wider mode ends up 0600.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
