#pragma once

#include <ctime>

namespace corvane {

// A file is fresh while its modification time lies less than an hour in the past, and
// whenever it lies in the future.
inline constexpr time_t fresh_seconds = 3600;

[[nodiscard]] bool is_fresh(timespec modified, timespec now);

// The current wall-clock time.
[[nodiscard]] timespec wall_clock_now();

} // namespace corvane
