#include "odqmlstandinsetup.h"

#include "app/ondelosettings.h"
#include "bridge/odhubsocket.h"
#include "odteststandin.h"

#include "ondelobuildconfig.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>

ODQmlStandinTestSetup::ODQmlStandinTestSetup()
{
    // Before the application object exists: settings, data and the
    // temporary folder of this run are its own.
    if (m_environment.isValid())
        m_environment.applyToThisProcess();
}

ODQmlStandinTestSetup::~ODQmlStandinTestSetup() = default;

void ODQmlStandinTestSetup::applicationAvailable()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(OD_BUILD_ORGANIZATION_DOMAIN));
    m_standin = std::make_unique<ODTestStandin>(m_environment.processEnvironment(),
                                                m_environment.root() + QStringLiteral("/standin"));
    if (!m_standin->start())
        qFatal("The service stand-in did not start: %s", qPrintable(m_standin->output()));
    m_standinForQml = std::make_unique<ODQmlTestStandin>(m_standin.get());
    m_settings = std::make_unique<OndeloSettings>();
}

void ODQmlStandinTestSetup::qmlEngineAvailable(QQmlEngine* engine)
{
    engine->setNetworkAccessManagerFactory(&m_factory);
    ODHubSocket::registerType();
    engine->rootContext()->setContextProperty(QStringLiteral("standin"), m_standinForQml.get());
    engine->rootContext()->setContextProperty(QStringLiteral("testLog"), &m_log);
    engine->rootContext()->setContextProperty(QStringLiteral("OndeloSettings"), m_settings.get());
}

void ODQmlStandinTestSetup::cleanupTestCase()
{
    if (m_standin && !m_standin->stop())
        qWarning("The service stand-in had to be killed");
}
