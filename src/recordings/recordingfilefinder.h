#pragma once

#include <QString>

#include <functional>

// How an upload finds the file of the recording it is asked to send.
enum class ODRecordingFileLookup {
    NoLibrary, // the application has no recordings library to ask
    NoRecord, // the signed-in user has no recording with that uid
    Found,
};

// Fills `filename` only when the result is Found.
using ODRecordingFileFinder = std::function<ODRecordingFileLookup(const QString& uid, QString& filename)>;

// The application's own finder: the GUI thread's recordings library, reached
// through the application object, resolves the uid for the signed-in user.
ODRecordingFileLookup odFindRecordingFile(const QString& uid, QString& filename);
