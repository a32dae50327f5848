/*
 * Compares file times at nanosecond precision: an age of exactly 3600 s is already stale.
 */
#include "core/file_age.h"

namespace corvane {

bool is_fresh(timespec modified, timespec now)
{
    // Widened before multiplying, since 64-bit nanoseconds would overflow for distant times.
    const auto nanoseconds = [](timespec t) { return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    const __int128 age = nanoseconds(now) - nanoseconds(modified);
    return age < static_cast<__int128>(fresh_seconds) * 1'000'000'000;
}

timespec wall_clock_now()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

} // namespace corvane
