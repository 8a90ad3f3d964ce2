#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The second local user of the machine (nobody, through setpriv), for what
// another user can do to the program through folders that both can write to.
// Tests run as root, so they can make that user act on their behalf.

constexpr uint kODOtherUserId = 65534;

// `command` as the other user runs it.
QStringList odAsOtherUser(const QStringList& command);

// `command` as the other user runs it in the environment it is started with:
// the program as an ordinary user whose folders the test made theirs.
QStringList odAsOtherUserHere(const QStringList& command);

// Runs `command` as the other user to its end; true when it exited with 0.
// `output` receives its standard output and error.
bool odRunAsOtherUser(const QStringList& command, QByteArray* output = nullptr);

// Makes `folder` (inside `root`) a folder that every local user may write to,
// like a shared temporary folder without the sticky bit: the folders from
// `root` down to it become passable to all, `folder` itself writable by all.
bool odShareWithOtherUsers(const QString& root, const QString& folder);

// Leaves under each of `paths`, as the other user, a symbolic link to
// `linkTarget`, or, when that is empty, a file holding `content` that every
// user may write. The folders must be shared (odShareWithOtherUsers).
bool odPlantAsOtherUser(const QStringList& paths, const QString& linkTarget, const QByteArray& content = QByteArray());

// The rows of a table of what the program finds under a file's name in a
// shared folder, in the column "found" (a QString): "link", a symbolic link to
// a file of the user left by the other user; "other", a file of the other
// user that all may write; and, named `ownRow` when given, "own", a file the
// user's earlier run left.
void odAddFoundInSharedFolderRows(const char* ownRow = nullptr);

// Writes `content` to `path` as a file of the user's alone (0600): what a link
// left by the other user points at.
bool odWriteUsersPrivateFile(const QString& path, const QByteArray& content);
