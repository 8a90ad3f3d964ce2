#include "odappnapmanager.h"

#include <QDebug>

namespace {
// 0: no activity held. Otherwise the number of the held activity, for the log.
quint64 s_activity = 0;
quint64 s_lastActivity = 0;

QString activityText(quint64 activity)
{
    return QStringLiteral("<ODActivity %1: Ondelo - live broadcast in progress>").arg(activity);
}
} // namespace

ODAppNapManager::ODAppNapManager(QObject* parent)
    : QObject(parent)
{
    s_activity = 0;
}

void ODAppNapManager::beginProtectedSession()
{
    if (s_activity != 0) {
        qDebug().noquote() << "Already have protected session" << activityText(s_activity) << "so not starting another";
        return;
    }
    qDebug() << "Detected beginActivityWithOptions is present, will now begin activity";
    s_activity = ++s_lastActivity;
}

void ODAppNapManager::endProtectedSession()
{
    if (s_activity == 0)
        return;
    qDebug().noquote() << "Detected endActivityWithOptions is present, will now end activity" << activityText(s_activity);
    s_activity = 0;
}

bool ODAppNapManager::hasProtectedSession()
{
    return s_activity != 0;
}
