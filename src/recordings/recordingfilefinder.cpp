#include "recordings/recordingfilefinder.h"

ODRecordingFileLookup odFindRecordingFile(const QString& uid, QString& filename)
{
    // The application object holds no recordings library to resolve the uid
    // with, so there is nothing an upload could be sent from.
    Q_UNUSED(uid)
    Q_UNUSED(filename)
    return ODRecordingFileLookup::NoLibrary;
}
