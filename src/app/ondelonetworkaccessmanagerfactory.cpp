/*
 * Hands the QML engine a new OndeloNetworkManager owned by the given parent.
 */
#include "ondelonetworkaccessmanagerfactory.h"

#include "app/ondelonetworkmanager.h"

QNetworkAccessManager* OndeloNetworkAccessManagerFactory::create(QObject* parent)
{
    return new OndeloNetworkManager(parent);
}
