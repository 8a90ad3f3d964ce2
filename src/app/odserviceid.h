#pragma once

#include <QString>

// Ids that the service hands out (broadcast uids, user ids) go into names of
// files of ours: a recording, a playlist. The service's ids are short runs of
// ASCII letters, digits, '-', '_' and '.'; anything else (a path separator,
// "..", a leading dot, control characters, an empty or overlong id) could name
// a file elsewhere or a hidden one, and is not an id this program acts on.
constexpr int kServiceIdMaximumLength = 64;

bool odIsServiceId(const QString& id);
