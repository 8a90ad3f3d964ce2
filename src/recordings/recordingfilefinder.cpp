#include "recordings/recordingfilefinder.h"

#include "app/odapplication.h"
#include "recordings/odzavorivimanager.h"

ODRecordingFileLookup odFindRecordingFile(const QString& uid, QString& filename)
{
    // A plain QCoreApplication (a tool, a test) has no library to ask.
    auto* application = qobject_cast<ODApplication*>(QCoreApplication::instance());
    ODZavoriviManager* library = application ? application->zavoriviManager() : nullptr;
    if (!library)
        return ODRecordingFileLookup::NoLibrary;
    return library->broadcastFilename(uid, filename) ? ODRecordingFileLookup::Found : ODRecordingFileLookup::NoRecord;
}
