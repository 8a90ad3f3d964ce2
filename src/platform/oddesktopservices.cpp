/*
 * Carries the interface's desktop requests to outside programs. Links pass a scheme check before
 * going to the desktop opener. File reveals go over the session bus to a file manager, with the
 * containing folder as the fallback. The sound-check file is copied from the application's
 * resources into a folder of the user's own. Reveal results arrive later through a watcher
 * parented to the services object, and its handler may fall back to opening the folder.
 */
#include "platform/oddesktopservices.h"

#include "app/odapplication.h"
#include "app/odprivatefile.h"
#include "platform/oddock.h"
#include "platform/odfilereference.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

namespace {

const char* const kFileManagerService = "org.freedesktop.FileManager1";
const char* const kFileManagerPath = "/org/freedesktop/FileManager1";
const char* const kAudioCheckResource = ":/sounds/audiocheck.mp3";

// True when the file manager service is registered now or can be started on demand; false when the
// bus has no daemon interface. The second check is a blocking call to the bus daemon, and any
// reply that is not a list of names containing the service counts as not found.
bool fileManagerOnBus(const QDBusConnection& bus)
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return false;
    const QString service = QLatin1String(kFileManagerService);
    if (daemon->isServiceRegistered(service))
        return true;
    // A file manager the bus starts on demand serves as well.
    const QDBusMessage activatable = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    return activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty()
        && activatable.arguments().constFirst().toStringList().contains(service);
}

} // namespace

bool odOpenWithDesktop(const QUrl& url)
{
    // Under the offscreen platform QDesktopServices is skipped outright; otherwise xdg-open is
    // tried only when the platform opener reports failure.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") && QDesktopServices::openUrl(url))
        return true;
    // The result says whether xdg-open could be started, not whether it opened anything.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

ODDesktopServices::ODDesktopServices(QObject* parent)
    : QObject(parent)
{
}

bool ODDesktopServices::isBrowsable(const QUrl& url)
{
    // The scheme compare ignores case, so HTTPS links pass. A mailto link needs a non-empty
    // address path, and http or https need a host, so "http:/page" is refused.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

void ODDesktopServices::openURLInBrowser(const QString& url)
{
    qDebug().noquote().nospace() << "openURLInBrowser: " << url;
    // Tolerant parsing repairs small mistakes in the text before the scheme check looks at it.
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!isBrowsable(parsed)) {
        qWarning().noquote().nospace() << "openURLInBrowser: refused to open a link that is not http, https or mailto: "
                                       << url;
        return;
    }
    odOpenWithDesktop(parsed);
}

void ODDesktopServices::revealFile(const QString& pathIn)
{
    // The path is made absolute so the file URL and the folder fallback do not depend on the
    // current directory.
    const QString path = QFileInfo(pathIn).absoluteFilePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !fileManagerOnBus(bus)) {
        openFolderOf(path);
        return;
    }
    QDBusMessage showItems = QDBusMessage::createMethodCall(QLatin1String(kFileManagerService),
                                                            QLatin1String(kFileManagerPath),
                                                            QLatin1String(kFileManagerService), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URLs and a start-up id; the empty string sends no id.
    showItems << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Not waited for: a file manager that is slow or hung must not freeze the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(showItems), this);
    // The lambda holds its own copy of the path, so the path stays valid after revealFile has
    // returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [path](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<> reply = *call;
        // Deletion is deferred because the watcher is still delivering this signal.
        call->deleteLater();
        // No answer in time may still mean the item was shown; only a refusal calls for the folder.
        if (reply.isError() && reply.error().type() != QDBusError::NoReply
            && reply.error().type() != QDBusError::Timeout) {
            qWarning().noquote() << "revealFile: the file manager refused to show the item:" << reply.error().message();
            openFolderOf(path);
        }
    });
}

void ODDesktopServices::openFolderOf(const QString& path)
{
    const QFileInfo info(path);
    // A directory opens itself; a file, or a path that does not exist, opens its parent folder.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (!odOpenWithDesktop(QUrl::fromLocalFile(folder)))
        qWarning().noquote() << "revealFile: no program could open the folder" << folder;
}

void ODDesktopServices::revealLogs()
{
    ODApplication* application = ODApplication::instance();
    // Without an application object nothing is revealed.
    if (!application)
        return;
    revealFile(application->writeLogFiles());
}

void ODDesktopServices::copyToClipboard(const QString& string)
{
    qDebug().noquote() << "copyToClipboard" << string;
    QGuiApplication::clipboard()->setText(string, QClipboard::Clipboard);
}

void ODDesktopServices::setBadgeLabel(QString string)
{
    qDebug().noquote().nospace() << "Set Mac badge text: " << string;
    ODSetBadgeLabel(string);
}

QString ODDesktopServices::resolveMacFileReferenceURL(QString fileReferenceURL)
{
    return ODResolveFileReferenceURL(fileReferenceURL);
}

QString ODDesktopServices::copyAudioResourceToTemp()
{
    const QString source = QLatin1String(kAudioCheckResource);
    // Not the temporary folder, which other users may share: whatever they
    // leave under the name there (a pipe, a file of theirs) would be played.
    const QString folder = odUsersPrivateFolder();
    // Without such a folder nothing is written, and the empty result tells the caller that no copy
    // exists.
    if (folder.isEmpty()) {
        qWarning() << "copyAudioResourceToTemp: no folder of the user's own for the sound-check file";
        return QString();
    }
    const QString target = QDir(folder).filePath(QStringLiteral("audiocheck.mp3"));
    qDebug().noquote() << "copyAudioResourceToTemp" << source << target;
    QString error;
    // A null result counts as failure whatever the error text holds.
    std::unique_ptr<QFile> copy = odOpenPrivateFile(target, QIODevice::WriteOnly, &error);
    QFile resource(source);
    // The resource is read only once the target is open. The number of bytes written must equal
    // the resource size and the flush must succeed; otherwise the target's error text is kept.
    if (copy && !resource.open(QIODevice::ReadOnly))
        error = resource.errorString();
    else if (copy && (copy->write(resource.readAll()) != resource.size() || !copy->flush()))
        error = copy->errorString();
    // Every failure path returns an empty string, so callers test only for emptiness.
    if (!copy || !error.isEmpty()) {
        qWarning().noquote().nospace() << "copyAudioResourceToTemp: could not copy the sound-check file to " << target
                                       << ": " << error;
        return QString();
    }
    return target;
}

void ODDesktopServices::installLoopbackDevice()
{
    qDebug() << "installLoopbackDevice: no loop-back driver is available on this system";
}
