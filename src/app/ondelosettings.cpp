/*
 * Builds the fixed facts for talking to the service. The constructor takes the hosts, client id,
 * analytics values and socket channel names from build-time macros and assembles the user-agent
 * text once from the running system and locale. The getters return only these stored values, or
 * the version and platform constants.
 */
#include "ondelosettings.h"

#include "ondelobuildconfig.h"

#include <QDebug>

OndeloSettings::OndeloSettings(QObject* parent)
    : QSettings(QStringLiteral("ondelo"), QStringLiteral("Broadcaster"), parent)
    , m_usingSSL(true)
    , m_apiHost(QStringLiteral(OD_BUILD_API_HOST))
    , m_loginHost(QStringLiteral(OD_BUILD_LOGIN_HOST))
    , m_apiClientId(QStringLiteral(OD_BUILD_API_CLIENT_ID))
    , m_analyticsPropertyId(QStringLiteral(OD_BUILD_ANALYTICS_ID))
    , m_wsUrlInfo(QStringLiteral(OD_BUILD_PUSHHUB_HOST "/sockets/info"))
    , m_wsChannelPresence(QStringLiteral("presence-production;crowd;"))
    , m_wsChannelPrefix(QStringLiteral("production;"))
    , m_analyticsUrl(QStringLiteral(OD_BUILD_ANALYTICS_URL))
{
    qDebug().noquote().nospace() << "Initializing API hostname: " << m_apiHost;
    // Computed once here, so a locale or system change during the run is not reflected;
    // getUserAgent returns this stored text.
    m_userAgent = userAgentFor(QOperatingSystemVersion::current(), QLocale::system());
}

QString OndeloSettings::operatingSystemText(const QOperatingSystemVersion& os)
{
    // Only macOS 10.6 through 10.12 produce a version text. For example, 10.12 gives "Mac OS X
    // 10_12", while 10.13, 11 or any other system type falls through.
    if (os.type() == QOperatingSystemVersion::MacOS && os.majorVersion() == 10
        && os.minorVersion() >= 6 && os.minorVersion() <= 12) {
        return QStringLiteral("Mac OS X 10_%1").arg(os.minorVersion());
    }
    return QStringLiteral("Mac OS Unsupported");
}

QString OndeloSettings::userAgentFor(const QOperatingSystemVersion& os, const QLocale& locale)
{
    // Example: on 10.12 with the locale en_US, the result reads "Ondelo App 31.5 (Macintosh; U;
    // Intel Mac OS X 10_12; en_US)".
    const QString platform = QStringLiteral("Macintosh; U; Intel %1").arg(operatingSystemText(os));
    // One pass, so a '%' in the locale name cannot be taken for a placeholder.
    return QStringLiteral("Ondelo App %1 (%2; %3)")
        .arg(QLatin1String(kOndeloVersion), platform, locale.name());
}

QString OndeloSettings::getApiHost() const { return m_apiHost; }
QString OndeloSettings::getLoginHost() const { return m_loginHost; }
QString OndeloSettings::getApiClientId() const { return m_apiClientId; }
QString OndeloSettings::getVersionString() const { return QString::fromLatin1(kOndeloVersion); }
QString OndeloSettings::getAnalyticsPropertyId() const { return m_analyticsPropertyId; }
bool OndeloSettings::usingSSL() const { return m_usingSSL; }
QString OndeloSettings::getPlatform() const { return QString::fromLatin1(kOndeloPlatform); }
QString OndeloSettings::getUserAgent() const { return m_userAgent; }
QString OndeloSettings::getWsUrlInfo() const { return m_wsUrlInfo; }
QString OndeloSettings::getWsChannelPresence() const { return m_wsChannelPresence; }
QString OndeloSettings::getWsChannelPrefix() const { return m_wsChannelPrefix; }
QString OndeloSettings::getAnalyticsUrl() const { return m_analyticsUrl; }
