/*
 * Formats sizes, durations, counts and times as short texts. Fractional figures all go through
 * one_decimal, while bound_text and parts_text stay in whole numbers and so lose nothing. Both
 * calendar texts take their fields from utc_parts and differ only in layout.
 */
#include "publish/report_figures.h"

#include <algorithm>
#include <cstdio>

namespace corvane {

namespace {

constexpr std::uint64_t mebibyte = 1048576;

// The C locale is never changed, so %.1f gives a point.
std::string one_decimal(double value, const char* unit)
{
    // The largest figure comes from speed_text: 2^64 bytes in one nanosecond is about 1.8e22 МБ/с,
    // 23 digits before the point, which fits with its unit. The length snprintf returns is used
    // unchecked, so a longer format needs a larger buffer.
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace

std::string duration_text(std::chrono::nanoseconds duration)
{
    // Rounded as printed, so that 999.96 ms shows as "1.0 с", not as "1000.0 мс".
    if (duration < std::chrono::microseconds(999950))
        return one_decimal(std::chrono::duration<double, std::milli>(duration).count(), "мс");
    return one_decimal(std::chrono::duration<double>(duration).count(), "с");
}

std::string megabytes_text(std::uint64_t bytes) { return one_decimal(static_cast<double>(bytes) / static_cast<double>(mebibyte), "МБ"); }

std::string speed_text(std::uint64_t bytes, std::chrono::nanoseconds duration)
{
    // The lower bound of one nanosecond keeps the division below from dividing by zero. As an
    // example, 10485760 bytes in 2 s is 10 / 2, "5.0 МБ/с".
    const std::chrono::duration<double> seconds = std::max(duration, std::chrono::nanoseconds(1));
    return one_decimal(static_cast<double>(bytes) / static_cast<double>(mebibyte) / seconds.count(), "МБ/с");
}

std::string bound_text(std::uint64_t bytes)
{
    // 2097152 gives "2 МБ" and 0 gives "0 МБ", but 1572864 is one and a half mebibytes and stays
    // "1572864 байт".
    if (bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " МБ";
    return std::to_string(bytes) + " байт";
}

std::string parts_text(std::uint64_t count)
{
    // 1, 21, 31 … take the singular; 2 to 4, 22 to 24 … the few-form; 11 to 14 the plural.
    const std::uint64_t last = count % 10;
    // The last two digits single out the teens in every hundred: 111 and 112 give "частей", though
    // 101 gives "часть" and 122 "части".
    const std::uint64_t last_two = count % 100;
    const char* word = "частей";
    if (last == 1 && last_two != 11)
        word = "часть";
    else if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14))
        word = "части";
    return std::to_string(count) + " " + word;
}

namespace {

struct UtcParts {
    int year;
    unsigned month, day;
    int hours, minutes, seconds;
};

UtcParts utc_parts(std::chrono::sys_seconds time)
{
    // floor goes to the earlier day even before 1970, so the time of day is not negative: one
    // second before the epoch is 31.12.1969, 23:59:59.
    const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
            static_cast<int>(clock.seconds().count())};
}

} // namespace

std::string date_text(std::chrono::sys_seconds time)
{
    const UtcParts at = utc_parts(time);
    char text[64];
    // The fields are cut, not rounded: 12:34:59 prints as 12:34.
    const int length = std::snprintf(text, sizeof text, "%02u.%02u.%04d %02d:%02d UTC", at.day, at.month, at.year,
                                     at.hours, at.minutes);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string timestamp_text(std::chrono::sys_seconds time)
{
    const UtcParts at = utc_parts(time);
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", at.year, at.month, at.day,
                                     at.hours, at.minutes, at.seconds);
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace corvane
