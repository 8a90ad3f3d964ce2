/*
 * Reads std::chrono::steady_clock and truncates its time since epoch to whole milliseconds.
 */
#include "odmonotonicclock.h"

#include <chrono>

qint64 ODMonotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
