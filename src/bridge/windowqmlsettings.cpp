// The persistent settings of the scene, and the record of a broadcast left
// live by an unexpected end.

#include "bridge/windowqml.h"

#include "app/odapplication.h"
#include "recordings/odzavorivimanager.h"

#include <QDebug>
#include <QJSValue>
#include <QSqlRecord>

namespace {

// Keys are paths and QSettings drops empty segments, so "", "/" and "//"
// (an empty key, or a key built from an empty user id and name) all name the
// root: removing it would erase every user's data.
bool namesWholeStore(const QString& key)
{
    for (const QChar c : key) {
        if (c != QLatin1Char('/'))
            return false;
    }
    return true;
}

QVariantMap recordToMap(const QSqlRecord& record)
{
    QVariantMap map;
    for (int i = 0; i < record.count(); ++i)
        map.insert(record.fieldName(i), record.value(i));
    return map;
}

} // namespace

QVariant WindowQML::settingsGet(QString key, QVariant defaultValue)
{
    return m_settings.value(key, defaultValue);
}

void WindowQML::settingsSet(QString key, QVariant value)
{
    // A script object arrives wrapped; stored as it is, only a process with
    // a QML engine could read it back (and the INI writer cannot at all).
    if (value.userType() == qMetaTypeId<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    m_settings.setValue(key, value);
}

void WindowQML::settingsRemove(QString key)
{
    if (namesWholeStore(key)) {
        qWarning().noquote().nospace() << "[WindowQML] Refusing to remove the settings key \"" << key
                                       << "\": it names the whole store";
        return;
    }
    m_settings.remove(key);
}

void WindowQML::handleUserIdChanged()
{
    // Told to the first user who signs in after the start that moved it.
    const QString setAside = ODZavoriviManager::takeSetAsideDatabase();
    if (!setAside.isEmpty())
        emit recordingsDatabaseSetAside(setAside, ODZavoriviManager::recordingLocation());
    QSqlRecord record;
    if (ODApplication::instance()->zavoriviManager()->findCurrentLiveBroadcast(record))
        emit hasRecoverableBroadcast(recordToMap(record));
}

QVariant WindowQML::findCurrentLiveBroadcast()
{
    QSqlRecord record;
    if (!ODApplication::instance()->zavoriviManager()->findCurrentLiveBroadcast(record))
        return QVariant();
    return recordToMap(record);
}

bool WindowQML::broadcastHasRecording(QString broadcastId)
{
    return ODApplication::instance()->zavoriviManager()->broadcastHasRecording(broadcastId);
}

bool WindowQML::isRecordingOpen(QString uid)
{
    return ODZavoriviManager::isRecordingOpen(uid);
}

void WindowQML::updateBugSplatUserInfo(QString email)
{
    ODApplication* application = ODApplication::instance();
    application->updateBugSplatUserInfo(application->currentUserID(), email);
}

void WindowQML::setAutoSendCrashReports(bool shouldAutoSend)
{
    ODApplication* application = ODApplication::instance();
    const QString key = QStringLiteral("ONDELO_USER_DATA/") + application->currentUserID()
        + QStringLiteral("/autosendcrashreports");
    m_settings.setValue(key, shouldAutoSend ? QStringLiteral("1") : QStringLiteral("0"));
    application->setAutoSendCrashReports(shouldAutoSend);
}
