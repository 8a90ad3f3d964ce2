#pragma once

#include <QFile>
#include <QString>

#include <memory>

// Files that hold what only this user may read (the log and its copies, the
// settings, the cookies), some of them in folders that every local user can
// write to.

// Opens `path` for writing (`mode` WriteOnly or ReadWrite), empty and readable
// by this user alone (0600). Never follows a symbolic link, and takes an
// existing file only when it is a regular file of this user with no other
// name: anything else was put there by someone else. Null, with the reason in
// `error`, when the file cannot be had.
std::unique_ptr<QFile> odOpenPrivateFile(const QString& path, QIODevice::OpenMode mode, QString* error = nullptr);

// Makes the folder `path` with every missing folder above it; the folders made
// here are this user's alone (0700), those already there are left as they are.
bool odMakePrivatePath(const QString& path);

// Makes an existing file of this user readable by this user alone, or creates
// it empty that way; its content stays. False when something else is there.
bool odKeepFilePrivate(const QString& path);

// A folder of this user's that no other user can have made or put anything
// in: the session's runtime folder ($XDG_RUNTIME_DIR) when it is the user's
// and closed to others, else the application data folder inside the user's
// home, made 0700. Never the shared temporary folder. Empty, with the reason
// logged, when neither can be had.
QString odUsersPrivateFolder();
