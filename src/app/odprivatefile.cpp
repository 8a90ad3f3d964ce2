#include "app/odprivatefile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

// True when `path` is a folder of this user that no one else may write to.
// With `close`, one of this user's own that others may enter is closed to them.
bool isOwnClosedFolder(const QString& path, bool close)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if (close && (info.st_mode & 077) != 0)
        return ::chmod(name.constData(), kOwnerOnlyFolder) == 0;
    return (info.st_mode & 022) == 0;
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

QString odUsersPrivateFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && isOwnClosedFolder(runtime, false))
        return QDir::cleanPath(runtime);
    // Inside the home no other user can make the folder first, as they can in
    // the shared temporary folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!data.isEmpty() && odMakePrivatePath(data) && isOwnClosedFolder(data, true))
        return QDir::cleanPath(data);
    qWarning().noquote().nospace() << "No folder of this user's own: $XDG_RUNTIME_DIR is "
                                   << (runtime.isEmpty() ? QStringLiteral("not set") : QStringLiteral("not the user's"))
                                   << " and the application data folder " << data << " cannot be made the user's alone";
    return QString();
}
