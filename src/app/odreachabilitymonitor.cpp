/*
 * Polls every network interface each kPollIntervalMs and compares the result of isReachable with
 * the stored m_reachable, which isNetworkReachable returns; changed is emitted only when the two
 * differ. isReachable depends only on the list it is given: the first matching interface returns
 * true, and an empty list gives false.
 */
#include "app/odreachabilitymonitor.h"

#include <QDebug>

ODReachabilityMonitor::ODReachabilityMonitor(QObject* parent)
    : QObject(parent)
{
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &ODReachabilityMonitor::update);
    m_pollTimer.start();
    // Before anyone listens: a network already up at start is no change.
    update();
}

bool ODReachabilityMonitor::isNetworkReachable() const
{
    return m_reachable;
}

bool ODReachabilityMonitor::isReachable(const QList<QNetworkInterface>& interfaces)
{
    for (const QNetworkInterface& interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp))
            continue;
        // Loop-back and point-to-point links are skipped even when up and addressed, so one of
        // them alone never counts as reachable.
        if (flags.testFlag(QNetworkInterface::IsPointToPoint) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!interface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

void ODReachabilityMonitor::update()
{
    const bool reachable = isReachable(QNetworkInterface::allInterfaces());
    if (reachable == m_reachable)
        return;
    m_reachable = reachable;
    qDebug().noquote().nospace() << "[ODReachabilityMonitor] network reachability changed to: "
                                 << (reachable ? "true" : "false");
    emit changed(reachable);
}
