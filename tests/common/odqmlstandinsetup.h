#pragma once

#include "app/ondelonetworkaccessmanagerfactory.h"
#include "odqmltestbridges.h"
#include "odtestenvironment.h"

#include <QObject>

#include <memory>

class ODTestStandin;
class OndeloSettings;
class QQmlEngine;

// The setup object of a Qt Quick Test program that talks to the service
// stand-in (QUICK_TEST_MAIN_WITH_SETUP(name, ODQmlStandinTestSetup)): its own
// environment, the application's access manager in the QML engine, a started
// stand-in, and the context properties `standin` (ODQmlTestStandin), `testLog`
// (ODQmlLogCapture) and `OndeloSettings`.
class ODQmlStandinTestSetup : public QObject
{
    Q_OBJECT

public:
    ODQmlStandinTestSetup();
    ~ODQmlStandinTestSetup() override;

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);
    void cleanupTestCase();

private:
    ODTestEnvironment m_environment;
    OndeloNetworkAccessManagerFactory m_factory;
    std::unique_ptr<ODTestStandin> m_standin;
    std::unique_ptr<ODQmlTestStandin> m_standinForQml;
    ODQmlLogCapture m_log;
    std::unique_ptr<OndeloSettings> m_settings;
};
