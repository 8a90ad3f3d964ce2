#include "app/odprivatefile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kOwnerOnlyFolder = 0700;

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens without following a link at the end of the path and without waiting
// on a pipe or device that may sit under the name; -1 with errno set.
int openNoFollow(const QString& path, int access)
{
    return ::open(QFile::encodeName(path).constData(), access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  kOwnerOnlyFile);
}

// Why what `fd` names is not a file of this user that may be made private, or
// an empty text when it is. A second name (a hard link made by someone else)
// counts against it only where `singleName` is asked.
QString refusal(int fd, bool singleName)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return lastError();
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is not a regular file");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    if (singleName && info.st_nlink != 1)
        return QStringLiteral("it has another name as well");
    if ((info.st_mode & 07777) != kOwnerOnlyFile && ::fchmod(fd, kOwnerOnlyFile) != 0)
        return lastError();
    return QString();
}

} // namespace

std::unique_ptr<QFile> odOpenPrivateFile(const QString& path, QIODevice::OpenMode mode, QString* error)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return std::unique_ptr<QFile>();
    };

    const int fd = openNoFollow(path, (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY);
    if (fd < 0)
        return fail(errno == ELOOP ? QStringLiteral("it is a symbolic link") : lastError());

    // Emptied only once it is known to be ours: truncating at the open would
    // already have destroyed whatever someone else put there.
    QString reason = refusal(fd, true);
    if (reason.isEmpty() && ::ftruncate(fd, 0) != 0)
        reason = lastError();
    if (reason.isEmpty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        reason = lastError();
    if (!reason.isEmpty()) {
        ::close(fd);
        return fail(reason);
    }

    auto file = std::make_unique<QFile>(path);
    if (!file->open(fd, mode & (QIODevice::ReadWrite | QIODevice::Text), QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file->errorString());
    }
    return file;
}

bool odMakePrivatePath(const QString& path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(current).constData(), kOwnerOnlyFolder) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(absolute).isDir();
}

bool odKeepFilePrivate(const QString& path)
{
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0)
        return false;
    const bool kept = refusal(fd, false).isEmpty();
    ::close(fd);
    return kept;
}
