/*
 * Shifts this process's wall clock by defining clock_gettime and gettimeofday: each calls the next
 * clock_gettime found by dlsym and adds one shared atomic nanosecond offset, and only to the
 * real-time clocks. odStepWallClock accumulates steps into that offset and odResetWallClock clears
 * it.
 */
#include "odwallclockstep.h"

#include <atomic>

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

namespace {

std::atomic<long long> s_offsetNs { 0 };

using ClockGetTime = int (*)(clockid_t, struct timespec*);

ClockGetTime systemClockGetTime()
{
    // Looked up once, on the first call, and reused for every later call.
    static const ClockGetTime next = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return next;
}

bool isWallClock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

void addOffset(struct timespec* time)
{
    constexpr long long kNsPerSecond = 1000000000LL;
    // For example, tv_nsec 900000000 with an offset of -2000000000 gives ns -1100000000, one
    // second back, remainder -100000000, then borrows to 900000000 and one more second back: two
    // seconds back in all.
    long long ns = static_cast<long long>(time->tv_nsec) + s_offsetNs.load(std::memory_order_relaxed);
    long long seconds = static_cast<long long>(time->tv_sec) + ns / kNsPerSecond;
    ns %= kNsPerSecond;
    if (ns < 0) {
        ns += kNsPerSecond;
        --seconds;
    }
    time->tv_sec = static_cast<time_t>(seconds);
    time->tv_nsec = static_cast<long>(ns);
}

} // namespace

void odStepWallClock(qint64 milliseconds)
{
    s_offsetNs.fetch_add(static_cast<long long>(milliseconds) * 1000000LL);
}

void odResetWallClock()
{
    s_offsetNs.store(0);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept
{
    const int result = systemClockGetTime()(clock, time);
    if (result == 0 && isWallClock(clock))
        addOffset(time);
    return result;
}

extern "C" int gettimeofday(struct timeval* value, void* zone) noexcept
{
    (void)zone; // obsolete; nothing asks for it
    struct timespec now;
    const int result = clock_gettime(CLOCK_REALTIME, &now);
    if (result == 0) {
        value->tv_sec = now.tv_sec;
        value->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
    }
    return result;
}
