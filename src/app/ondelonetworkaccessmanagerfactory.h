#pragma once

#include <QQmlNetworkAccessManagerFactory>

// Installed on the QML engine, which asks it for one access manager per
// thread that loads something over the network (scripts and images).
class OndeloNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager* create(QObject* parent) override;
};
