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

} // namespace corvane
