#pragma once

#include <QLocale>
#include <QOperatingSystemVersion>
#include <QSettings>
#include <QString>

// The version every peer sees: update feed, crash reports, request headers.
inline constexpr const char kOndeloVersion[] = "31.5";
// The service tells its clients apart by this platform name; it stays the same on every system.
inline constexpr const char kOndeloPlatform[] = "OSX";

// Fixed facts for talking to the service. Nothing here is read from or written
// to disk; every user constructs its own copy.
class OndeloSettings : public QSettings
{
    Q_OBJECT

public:
    explicit OndeloSettings(QObject* parent = nullptr);

    Q_INVOKABLE QString getApiHost() const;
    Q_INVOKABLE QString getLoginHost() const;
    Q_INVOKABLE QString getApiClientId() const;
    Q_INVOKABLE QString getVersionString() const;
    Q_INVOKABLE QString getAnalyticsPropertyId() const;
    Q_INVOKABLE bool usingSSL() const;
    Q_INVOKABLE QString getPlatform() const;
    Q_INVOKABLE QString getUserAgent() const;
    Q_INVOKABLE QString getWsUrlInfo() const;
    Q_INVOKABLE QString getWsChannelPresence() const;
    Q_INVOKABLE QString getWsChannelPrefix() const;
    // Where analytics hits are posted: an outside host, fixed at build time like the others.
    Q_INVOKABLE QString getAnalyticsUrl() const;

    // The service recognises only the macOS releases it was built for; anything
    // else, including every other operating system, reads "Mac OS Unsupported".
    static QString operatingSystemText(const QOperatingSystemVersion& os);
    static QString userAgentFor(const QOperatingSystemVersion& os, const QLocale& locale);

private:
    bool m_usingSSL;
    QString m_apiHost;
    QString m_loginHost;
    QString m_apiClientId;
    QString m_analyticsPropertyId;
    QString m_userAgent;
    QString m_wsUrlInfo;
    QString m_wsChannelPresence;
    QString m_wsChannelPrefix;
    QString m_analyticsUrl;
};
