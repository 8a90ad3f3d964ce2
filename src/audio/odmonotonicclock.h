#pragma once

#include <QtGlobal>

#include <functional>

// Milliseconds on a clock that only moves forward, whatever the wall clock
// does (time zone changes, NTP steps, the user setting the date). Measures
// how long ago something happened; its zero has no meaning.
qint64 ODMonotonicMilliseconds();

// Where a component reads the time from, so that a test can drive it.
using ODMonotonicClock = std::function<qint64()>;
