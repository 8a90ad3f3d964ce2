#pragma once

#include <QString>

class ODAutoUpdater
{
public:
    virtual ~ODAutoUpdater() = default;
    virtual void checkForUpdates() = 0;
};

// Background update checks against the web site's update feed. Automatic
// checks are on and automatic downloads off: an update is only ever offered.
class ODMacSparkleAutoUpdater : public ODAutoUpdater
{
public:
    explicit ODMacSparkleAutoUpdater(const QString& feedURL);
    ~ODMacSparkleAutoUpdater() override;

    void setFeedURL(const QString& url);
    void setOndeloUserAgent();
    void setSilentUpdateCheck();
    void checkForUpdates() override;

    QString feedURL() const;
    QString userAgent() const;
    bool automaticallyChecksForUpdates() const;
    bool automaticallyDownloadsUpdates() const;

private:
    struct Private;
    Private* d;
};
