#pragma once

#include <QString>
#include <QStringList>

class ODAutoUpdater
{
public:
    virtual ~ODAutoUpdater() = default;
    virtual void checkForUpdates() = 0;
};

// Background update checks against the web site's update feed (an RSS
// appcast whose items carry sparkle:version and sparkle:shortVersionString).
// A check fetches the feed with the application's user agent and logs the
// newest version offered; nothing is ever downloaded or installed. With
// automatic checks on, a check also runs once a day.
class ODMacSparkleAutoUpdater : public ODAutoUpdater
{
public:
    static constexpr int kScheduledCheckIntervalMs = 24 * 60 * 60 * 1000;
    static constexpr int kTransferTimeoutMs = 30000;
    // The largest feed read; a real one is a few kilobytes. A longer answer
    // fails the check.
    static constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;

    explicit ODMacSparkleAutoUpdater(const QString& feedURL);
    ~ODMacSparkleAutoUpdater() override;

    ODMacSparkleAutoUpdater(const ODMacSparkleAutoUpdater&) = delete;
    ODMacSparkleAutoUpdater& operator=(const ODMacSparkleAutoUpdater&) = delete;

    void setFeedURL(const QString& url);
    void setOndeloUserAgent();
    void setSilentUpdateCheck();
    void checkForUpdates() override;

    QString feedURL() const;
    QString userAgent() const;
    bool automaticallyChecksForUpdates() const;
    bool automaticallyDownloadsUpdates() const;
    // The settings made on the updater, in order ("setFeedURL: <url>", ...).
    QStringList updaterCalls() const;

    // The version to show of the newest item of an appcast, or a null string
    // when it offers none; `error` says why it could not be read.
    static QString newestVersionInFeed(const QByteArray& feed, QString* error);

private:
    void setAutomaticallyChecksForUpdates(bool on);
    void setAutomaticallyDownloadsUpdates(bool on);

    struct Private;
    Private* d;
};
