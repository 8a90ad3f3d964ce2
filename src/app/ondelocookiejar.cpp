#include "ondelocookiejar.h"

#include "app/odprivatefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const char kCookieFileError[] = "IO error handling cookiejar file";

} // namespace

OndeloCookieJar::OndeloCookieJar(QObject* parent)
    : QNetworkCookieJar(parent)
    , m_cookieFilePath(cookieFilePath())
{
    // The service's session cookies are as good as a password: the folder
    // made here and the file are the user's alone, also a file an earlier
    // version left readable by all.
    odMakePrivatePath(QFileInfo(m_cookieFilePath).absolutePath());
    if (QFileInfo::exists(m_cookieFilePath))
        odKeepFilePrivate(m_cookieFilePath);

    m_saveTimer.setInterval(kSaveDelayMs);
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &OndeloCookieJar::saveToDisk);

    loadFromDisk();
}

QString OndeloCookieJar::cookieFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/cookies");
}

bool OndeloCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url)
{
    const bool accepted = QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
    if (accepted)
        scheduleSaveToDisk();
    return accepted;
}

void OndeloCookieJar::rebuildRawCookies()
{
    m_rawCookies.clear();
    const QList<QNetworkCookie> cookies = allCookies();
    for (const QNetworkCookie& cookie : cookies) {
        if (!cookie.isSessionCookie())
            m_rawCookies.append(cookie.toRawForm(QNetworkCookie::Full));
    }
}

void OndeloCookieJar::scheduleSaveToDisk()
{
    rebuildRawCookies();
    m_saveTimer.start();
}

void OndeloCookieJar::saveToDisk()
{
    m_saveTimer.stop();
    rebuildRawCookies();

    // Every jar of the process writes this file, and the program may be killed
    // at any moment: the old content stays whole until the new one is complete.
    QSaveFile file(m_cookieFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qWarning("%s", kCookieFileError);
        return;
    }
    for (const QByteArray& line : qAsConst(m_rawCookies)) {
        file.write(line);
        file.write("\n");
    }
    if (!file.commit())
        qWarning("%s", kCookieFileError);
}

void OndeloCookieJar::loadFromDisk()
{
    QFile file(m_cookieFilePath);
    if (!file.exists())
        return;

    QList<QNetworkCookie> cookies = allCookies();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("%s", kCookieFileError);
        return;
    }
    // A line that does not parse gives no cookie; the others still load.
    while (!file.atEnd())
        cookies.append(QNetworkCookie::parseCookies(file.readLine()));
    file.close();

    setAllCookies(cookies);
}
