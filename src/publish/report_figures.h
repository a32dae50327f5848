#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Figures as the mirror check's report shows them, with a decimal point and in mebibytes
// ("МБ"), like the installer's progress line.
namespace corvane {

// "M.M мс" below one second, "S.S с" from one second on.
[[nodiscard]] std::string duration_text(std::chrono::nanoseconds duration);

// "S.S МБ".
[[nodiscard]] std::string megabytes_text(std::uint64_t bytes);

// "S.S МБ/с" for `bytes` in `duration`; a duration of nothing counts as one nanosecond.
[[nodiscard]] std::string speed_text(std::uint64_t bytes, std::chrono::nanoseconds duration);

// A size that bounds something, exact: "N МБ" for a whole number of mebibytes, else "N байт".
[[nodiscard]] std::string bound_text(std::uint64_t bytes);

// "N часть", "N части" or "N частей", as the number wants it.
[[nodiscard]] std::string parts_text(std::uint64_t count);

// "DD.MM.YYYY HH:MM UTC", the seconds dropped.
[[nodiscard]] std::string date_text(std::chrono::sys_seconds time);

// "YYYY-MM-DDTHH:MM:SSZ" (ISO 8601 in UTC), for the JSON report.
[[nodiscard]] std::string timestamp_text(std::chrono::sys_seconds time);

} // namespace corvane
