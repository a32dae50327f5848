// The freshness rule at its boundaries: an hour to the nanosecond, the future, and times far
// enough apart that a 64-bit count of nanoseconds would overflow.
#include <gtest/gtest.h>

#include <limits>
#include <ctime>

#include "core/file_age.h"

namespace corvane {
namespace {

// The distance between these two does not fit in time_t, so an age found by plain subtraction
// would overflow.
constexpr time_t earliest_time = std::numeric_limits<time_t>::min();
constexpr time_t latest_time = std::numeric_limits<time_t>::max();

TEST(FileAge, FreshForLessThanAnHourAndWheneverInTheFuture)
{
    // Half a second in the nanoseconds leaves room for the rows to add or take one nanosecond
    // without a carry into the seconds.
    constexpr timespec now {1'800'000'000, 500'000'000};
    const struct {
        const char* name;
        timespec modified;
        bool fresh;
    } cases[] = {
        {"this very moment", now, true},
        {"a second ago", {now.tv_sec - 1, now.tv_nsec}, true},
        {"a nanosecond short of an hour ago", {now.tv_sec - 3600, now.tv_nsec + 1}, true},
        {"an hour ago to the nanosecond", {now.tv_sec - 3600, now.tv_nsec}, false},
        {"a nanosecond more than an hour ago", {now.tv_sec - 3600, now.tv_nsec - 1}, false},
        {"59 minutes ago", {now.tv_sec - 59 * 60, now.tv_nsec}, true},
        {"61 minutes ago", {now.tv_sec - 61 * 60, now.tv_nsec}, false},
        {"a nanosecond ahead", {now.tv_sec, now.tv_nsec + 1}, true},
        {"a year ahead", {now.tv_sec + 365 * 86400, now.tv_nsec}, true},
        {"at the start of the epoch", {0, 0}, false},
        {"before the epoch", {-86400, 0}, false},
        {"the earliest time there is", {earliest_time, 0}, false},
        {"the latest time there is", {latest_time, 999'999'999}, true},
    };
    // EXPECT_EQ lets the loop go on after a failure, and the row's name tells which case it was.
    for (const auto& row : cases)
        EXPECT_EQ(is_fresh(row.modified, now), row.fresh) << row.name;
}

// Puts `now` itself at the limits, where working out the age, or the moment an hour before, can
// leave the range of time_t.
TEST(FileAge, AnHourIsCountedFromANowAtEitherEndOfTime)
{
    constexpr timespec latest {latest_time, 0};
    EXPECT_TRUE(is_fresh({latest_time - 3599, 0}, latest));
    // Exactly 3600 seconds is already too old, as in the table above; 3599 is still fresh.
    EXPECT_FALSE(is_fresh({latest_time - 3600, 0}, latest));
    EXPECT_FALSE(is_fresh({earliest_time, 0}, latest));
    constexpr timespec earliest {earliest_time, 0};
    // An hour before the earliest time cannot be represented, yet a file of that very moment has
    // age zero and is fresh.
    EXPECT_TRUE(is_fresh({earliest_time, 0}, earliest));
    EXPECT_TRUE(is_fresh({latest_time, 0}, earliest));
}

} // namespace
} // namespace corvane
