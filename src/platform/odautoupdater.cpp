#include "odautoupdater.h"

#include "app/ondelosettings.h"

#include <QDebug>

struct ODMacSparkleAutoUpdater::Private
{
    QString feedURL;
    QString userAgent;
    bool automaticallyChecks = false;
    bool automaticallyDownloads = false;
};

ODMacSparkleAutoUpdater::ODMacSparkleAutoUpdater(const QString& feedURL)
    : d(new Private)
{
    setFeedURL(feedURL);
    setOndeloUserAgent();
    d->automaticallyChecks = true;
    d->automaticallyDownloads = false;
}

ODMacSparkleAutoUpdater::~ODMacSparkleAutoUpdater()
{
    delete d;
}

void ODMacSparkleAutoUpdater::setFeedURL(const QString& url)
{
    d->feedURL = url;
}

void ODMacSparkleAutoUpdater::setOndeloUserAgent()
{
    d->userAgent = OndeloSettings().getUserAgent();
}

void ODMacSparkleAutoUpdater::setSilentUpdateCheck()
{
    d->automaticallyChecks = true;
    d->automaticallyDownloads = false;
}

void ODMacSparkleAutoUpdater::checkForUpdates()
{
    qDebug().noquote().nospace() << "[ODAutoUpdater] background update check of " << d->feedURL;
}

QString ODMacSparkleAutoUpdater::feedURL() const { return d->feedURL; }
QString ODMacSparkleAutoUpdater::userAgent() const { return d->userAgent; }
bool ODMacSparkleAutoUpdater::automaticallyChecksForUpdates() const { return d->automaticallyChecks; }
bool ODMacSparkleAutoUpdater::automaticallyDownloadsUpdates() const { return d->automaticallyDownloads; }
