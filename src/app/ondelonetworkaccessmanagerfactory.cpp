#include "ondelonetworkaccessmanagerfactory.h"

#include "app/ondelonetworkmanager.h"

QNetworkAccessManager* OndeloNetworkAccessManagerFactory::create(QObject* parent)
{
    auto* manager = new OndeloNetworkManager(parent);
    if (!m_serviceHosts.isEmpty())
        manager->setServiceHosts(m_serviceHosts);
    return manager;
}

void OndeloNetworkAccessManagerFactory::setServiceHosts(const QList<QUrl>& hosts)
{
    m_serviceHosts = hosts;
}
