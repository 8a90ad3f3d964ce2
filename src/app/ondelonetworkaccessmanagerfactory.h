#pragma once

#include <QList>
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

// Installed on the QML engine, which asks it for one access manager per
// thread that loads something over the network (scripts and images).
class OndeloNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager* create(QObject* parent) override;

    // The service's hosts for every manager made from now on, in place of
    // the build's (OndeloNetworkManager::setServiceHosts); none: the build's.
    void setServiceHosts(const QList<QUrl>& hosts);

private:
    QList<QUrl> m_serviceHosts;
};
