#pragma once

#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QTimer>

// Watches whether the machine has a usable network, once a second, and says
// so only when that changes. The streaming client reconnects on the change.
class ODReachabilityMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 1000;

    explicit ODReachabilityMonitor(QObject* parent = nullptr);

    bool isNetworkReachable() const;

    // The rule: some interface is up, is neither point-to-point nor loop-back,
    // and has at least one address.
    static bool isReachable(const QList<QNetworkInterface>& interfaces);

public slots:
    void update();

signals:
    void changed(bool newValue);

private:
    bool m_reachable = false;
    QTimer m_pollTimer;
};
