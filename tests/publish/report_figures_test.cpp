/*
 * Compares the text made from durations, sizes, speeds, bounds, counts and times with exact
 * expected strings, many of them chosen at a rounding or wording boundary. The functions are
 * called directly and the tests share no state.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "publish/report_figures.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(ReportFigures, DurationsChangeUnitWhereTheyWouldPrintAsOneSecond)
{
    // 999949999 ns is 999.949999 ms and still rounds to 999.9; one nanosecond more would round to
    // 1000.0 мс, so it is shown in seconds.
    const struct {
        std::chrono::nanoseconds duration;
        const char* text;
    } cases[] = {
        {0ns, "0.0 мс"},
        {1234567ns, "1.2 мс"},
        {999949999ns, "999.9 мс"},
        {999950000ns, "1.0 с"},
        {1s, "1.0 с"},
        {61260ms, "61.3 с"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(duration_text(c.duration), c.text) << c.duration.count();
}

TEST(ReportFigures, SizesAndSpeedsInMebibytes)
{
    EXPECT_EQ(megabytes_text(8394616), "8.0 МБ");
    EXPECT_EQ(megabytes_text(1572864), "1.5 МБ");
    EXPECT_EQ(speed_text(6291456, 500ms), "12.0 МБ/с");
    // 1 MiB in 4 s is 0.25, exactly halfway, and the expected text takes the even digit, 0.2.
    EXPECT_EQ(speed_text(1048576, 4s), "0.2 МБ/с");
    // Too fast to measure is shown as if it had taken a nanosecond, not divided by zero.
    EXPECT_EQ(speed_text(1048576, 0ns), "1000000000.0 МБ/с");
}

TEST(ReportFigures, BoundsExactInMebibytesOrBytes)
{
    EXPECT_EQ(bound_text(4194304), "4 МБ");
    EXPECT_EQ(bound_text(1073741824), "1024 МБ");
    // One byte over 4 MiB is not a whole number of mebibytes, so the bound is given in bytes
    // rather than rounded.
    EXPECT_EQ(bound_text(4194305), "4194305 байт");
    EXPECT_EQ(bound_text(1000000), "1000000 байт");
}

TEST(ReportFigures, PartsAgreeWithTheirNumber)
{
    // The last digit picks the form, 21 like 1 and 122 like 2, except that 11, 12, 14, 111 and 112
    // take the form of 5.
    const struct {
        std::uint64_t count;
        const char* text;
    } cases[] = {
        {1, "1 часть"},    {2, "2 части"},    {4, "4 части"},    {5, "5 частей"},   {11, "11 частей"},
        {12, "12 частей"}, {14, "14 частей"}, {21, "21 часть"},  {22, "22 части"},  {111, "111 частей"},
        {112, "112 частей"}, {122, "122 части"}, {0, "0 частей"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parts_text(c.count), c.text) << c.count;
}

TEST(ReportFigures, DatesInUtcToTheMinuteAndTimestampsToTheSecond)
{
    using namespace std::chrono;
    // The 59 seconds are cut off, not rounded up to 19:25.
    EXPECT_EQ(date_text(sys_days(2026y / December / 18) + 19h + 24min + 59s), "18.12.2026 19:24 UTC");
    EXPECT_EQ(date_text(sys_days(2030y / January / 5)), "05.01.2030 00:00 UTC");
    EXPECT_EQ(timestamp_text(sys_days(2026y / December / 18) + 19h + 24min + 59s), "2026-12-18T19:24:59Z");
    EXPECT_EQ(timestamp_text(sys_days(2030y / January / 5)), "2030-01-05T00:00:00Z");
}

} // namespace
} // namespace corvane
