/*
 * Checks an XML update feed for a newer version and only logs the outcome; nothing is downloaded
 * or installed. The constructor wires a repeating timer to checkForUpdates and applies the feed
 * address, user agent and switches, and each setter also appends a line to the calls list. A check
 * sends one size-bounded, uncompressed GET with a transfer timeout. At most one check runs at a
 * time, tracked by a guarded pointer that clears itself when the reply is deleted.
 * newestVersionInFeed parses the reply, and the newest version it offers is compared with
 * kOndeloVersion.
 */
#include "odautoupdater.h"

#include "app/odboundedreply.h"
#include "app/ondelosettings.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <optional>

namespace {

// The namespace that the version attributes and elements must carry to be read; matching is on
// this URI, not on the prefix the feed uses.
const QString kSparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

struct OfferedVersion
{
    QVersionNumber order; // what "newer" is measured on
    QString shown;        // what a person reads
};

} // namespace

struct ODMacSparkleAutoUpdater::Private
{
    QString feedURL;
    QString userAgent;
    bool automaticallyChecks = false;
    bool automaticallyDownloads = false;
    // Every setter call as "name: value" text, in call order, which updaterCalls returns for
    // inspection.
    QStringList calls;

    // Made on first use, on the thread that uses the updater (the GUI thread).
    QNetworkAccessManager* network = nullptr;
    // Becomes null by itself once the reply is deleted, which is what lets the next check through.
    QPointer<QNetworkReply> pending;
    QTimer scheduledCheck;
};

ODMacSparkleAutoUpdater::ODMacSparkleAutoUpdater(const QString& feedURL)
    : d(new Private)
{
    // The timer repeats and runs only while automatic checks are on, so the first check comes one
    // interval after construction, not at once.
    d->scheduledCheck.setInterval(kScheduledCheckIntervalMs);
    QObject::connect(&d->scheduledCheck, &QTimer::timeout, [this] { checkForUpdates(); });

    setFeedURL(feedURL);
    setOndeloUserAgent();
    setAutomaticallyChecksForUpdates(true);
    setAutomaticallyDownloadsUpdates(false);
}

ODMacSparkleAutoUpdater::~ODMacSparkleAutoUpdater()
{
    // A check still running ends unreported: nobody is left to care.
    if (d->pending) {
        // Removes the finished handler, whose context is the network manager, so the abort below
        // cannot log or read a reply while the updater is going away.
        QObject::disconnect(d->pending, nullptr, d->network, nullptr);
        d->pending->abort();
    }
    // Null when no check ever ran; deleting a null pointer does nothing.
    delete d->network;
    delete d;
}

void ODMacSparkleAutoUpdater::setFeedURL(const QString& url)
{
    d->calls << QStringLiteral("setFeedURL: ") + url;
    d->feedURL = url;
}

void ODMacSparkleAutoUpdater::setOndeloUserAgent()
{
    d->userAgent = OndeloSettings().getUserAgent();
    d->calls << QStringLiteral("setUserAgentString: ") + d->userAgent;
}

void ODMacSparkleAutoUpdater::setSilentUpdateCheck()
{
    setAutomaticallyChecksForUpdates(true);
    setAutomaticallyDownloadsUpdates(false);
}

void ODMacSparkleAutoUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    d->calls << QStringLiteral("setAutomaticallyChecksForUpdates: ") + (on ? "YES" : "NO");
    d->automaticallyChecks = on;
    if (on)
        d->scheduledCheck.start();
    else
        d->scheduledCheck.stop();
}

void ODMacSparkleAutoUpdater::setAutomaticallyDownloadsUpdates(bool on)
{
    // Kept for what the settings say; this updater never downloads.
    d->calls << QStringLiteral("setAutomaticallyDownloadsUpdates: ") + (on ? "YES" : "NO");
    d->automaticallyDownloads = on;
}

void ODMacSparkleAutoUpdater::checkForUpdates()
{
    // A timer tick during a slow check is dropped, not queued.
    if (d->pending) {
        qDebug() << "[ODAutoUpdater] an update check is already running";
        return;
    }
    const QUrl url(d->feedURL);
    // A relative address or bare text has no scheme; the check is abandoned with a warning before
    // any network object is made.
    if (!url.isValid() || url.scheme().isEmpty()) {
        qWarning().noquote() << "[ODAutoUpdater] update check failed: the feed address is not a URL:" << d->feedURL;
        return;
    }
    if (!d->network)
        d->network = new QNetworkAccessManager;

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, d->userAgent);
    // Follows redirects, except those that go from HTTPS down to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    ODBoundedReply::askUncompressed(request);
    qDebug().noquote() << "[ODAutoUpdater] checking for updates in the background at" << d->feedURL;
    // ODBoundedReply wraps the manager's reply with the kMaxFeedBytes limit, and this wrapper is
    // what pending tracks and the handler reads.
    QNetworkReply* reply = new ODBoundedReply(d->network->get(request), kMaxFeedBytes, d->network);
    d->pending = reply;

    QObject::connect(reply, &QNetworkReply::finished, d->network, [reply] {
        // Deletion is deferred, so reading the reply below stays valid; once it runs, pending
        // clears and a new check may start.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qWarning().noquote() << "[ODAutoUpdater] update check failed:" << reply->errorString();
            return;
        }
        QString error;
        const QString newest = newestVersionInFeed(reply->readAll(), &error);
        if (newest.isNull()) {
            qWarning().noquote() << "[ODAutoUpdater] the update feed offers no version:" << error;
            return;
        }
        // Compared as version numbers, so 1.10 is newer than 1.9; when the current version does
        // not parse, any readable offer counts as newer.
        const bool newer = QVersionNumber::fromString(newest) > QVersionNumber::fromString(QLatin1String(kOndeloVersion));
        qDebug().noquote().nospace() << "[ODAutoUpdater] newest version offered: " << newest << " (this is "
                                     << kOndeloVersion << (newer ? "; an update is available)" : "; up to date)");
    });
}

QString ODMacSparkleAutoUpdater::newestVersionInFeed(const QByteArray& feed, QString* error)
{
    std::optional<OfferedVersion> newest;
    auto offer = [&newest](const QString& version, const QString& shortVersion) {
        // For example, version "1234" with short version "2.1" is shown and ordered as 2.1; with
        // short version "beta", which does not parse, ordering falls back to 1234 while "beta" is
        // still shown.
        const QString shown = shortVersion.isEmpty() ? version : shortVersion;
        // Items are ordered by their short version when it reads as a version, else by the build.
        QVersionNumber order = QVersionNumber::fromString(shown);
        if (order.isNull())
            order = QVersionNumber::fromString(version);
        // An item with no version, or none that parses, is skipped rather than failing the whole
        // feed.
        if (shown.isEmpty() || order.isNull())
            return;
        // Strictly greater, so of two items with equal order, the one earlier in the feed is kept.
        if (!newest || order > newest->order)
            newest = OfferedVersion{order, shown};
    };

    QXmlStreamReader xml(feed);
    bool inItem = false;
    QString itemVersion;
    QString itemShortVersion;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef name = xml.name();
            if (name == QLatin1String("item")) {
                // Values are reset per item, so one item's versions never carry into the next.
                inItem = true;
                itemVersion.clear();
                itemShortVersion.clear();
            } else if (inItem && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                // Whichever comes later in the item, these enclosure attributes or the separate
                // version elements, wins.
                if (attributes.hasAttribute(kSparkleNamespace, QStringLiteral("version")))
                    itemVersion = attributes.value(kSparkleNamespace, QStringLiteral("version")).toString().trimmed();
                if (attributes.hasAttribute(kSparkleNamespace, QStringLiteral("shortVersionString")))
                    itemShortVersion = attributes.value(kSparkleNamespace, QStringLiteral("shortVersionString")).toString().trimmed();
            } else if (inItem && xml.namespaceUri() == kSparkleNamespace && name == QLatin1String("version")) {
                itemVersion = xml.readElementText().trimmed();
            } else if (inItem && xml.namespaceUri() == kSparkleNamespace && name == QLatin1String("shortVersionString")) {
                itemShortVersion = xml.readElementText().trimmed();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("item")) {
            // An item is offered only at its end tag; an unclosed item is never offered, and the
            // reader reports an error below.
            inItem = false;
            offer(itemVersion, itemShortVersion);
        }
    }
    // A parse error discards even versions found before it.
    if (xml.hasError()) {
        *error = QStringLiteral("unreadable feed (line %1): %2").arg(xml.lineNumber()).arg(xml.errorString());
        // A null string is the failure signal the caller checks with isNull.
        return QString();
    }
    if (!newest) {
        *error = QStringLiteral("no item with a version");
        return QString();
    }
    return newest->shown;
}

QString ODMacSparkleAutoUpdater::feedURL() const { return d->feedURL; }
QString ODMacSparkleAutoUpdater::userAgent() const { return d->userAgent; }
bool ODMacSparkleAutoUpdater::automaticallyChecksForUpdates() const { return d->automaticallyChecks; }
bool ODMacSparkleAutoUpdater::automaticallyDownloadsUpdates() const { return d->automaticallyDownloads; }
QStringList ODMacSparkleAutoUpdater::updaterCalls() const { return d->calls; }
