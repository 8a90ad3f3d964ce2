#pragma once

#include <QtGlobal>

// Steps this process's wall clock, as an NTP correction or a user setting the
// date would, without touching the system's: gettimeofday and clock_gettime's
// real-time clocks answer with the offset added, the monotonic clocks as
// before. Linked into a test program, whose definitions of those two calls
// stand in for the C library's in the program and every library it loads.
void odStepWallClock(qint64 milliseconds);
// Back to the system's wall clock.
void odResetWallClock();
