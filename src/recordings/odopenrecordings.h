#pragma once

#include <QString>

// The recording files that a disk recorder holds open: made for a broadcast
// and not yet closed with all that was recorded. A stop is answered after a
// bounded wait, so a recording can be finished in the library while its file
// still takes the last of the audio; until it is closed it is no finished
// recording to list or upload. Safe from any thread.
namespace ODOpenRecordings {

// A recorder will write `filename` (from before the file is opened on).
void add(const QString& filename);
// That recorder will write no more to it (closed, or never opened).
void remove(const QString& filename);
bool contains(const QString& filename);

} // namespace ODOpenRecordings
