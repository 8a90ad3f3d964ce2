/*
 * Logs the start and end of a thread's per-thread set-up and passes the sound-settings request on;
 * no other set-up is made.
 */
#include "platform/odcocoainitializer.h"

#include "platform/odsoundpreferences.h"

#include <QDebug>
#include <QThread>

CocoaInitializer::CocoaInitializer()
{
    // The thread id is turned into an integer so the log shows a plain number.
    qDebug().noquote() << "Initialising autorelease pool for thread"
                       << QString::number(quintptr(QThread::currentThreadId()));
}

CocoaInitializer::~CocoaInitializer()
{
    qDebug() << "Draining autorelease pool";
}

void CocoaInitializer::initializeCocoa()
{
}

void CocoaInitializer::openSoundPreferencePane()
{
    ODOpenMacSoundPreferencesPane();
}
