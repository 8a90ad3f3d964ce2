/*
 * Logs the holder's creation, with the calling thread's id, and its destruction; initializeCocoa
 * does nothing and openSoundPreferencePane forwards to the sound-settings helper.
 */
#include "platform/cocoainitializer.h"

#include "platform/odsoundpreferences.h"

#include <QDebug>
#include <QThread>

CocoaInitializer::CocoaInitializer()
{
    qDebug().nospace() << "Initialising autorelease pool for thread " << QThread::currentThreadId();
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
