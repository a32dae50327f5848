#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Checks shared by the fuzz targets, written apart from the code under test so that they do
// not repeat its mistakes.
namespace corvane::fuzz {

// Stops the run at once; libFuzzer reports the input that broke the condition as a crash.
inline void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Well-formed UTF-8: no overlong forms, surrogates, values above U+10FFFF or cut sequences.
[[nodiscard]] bool is_utf8(std::string_view text);

// Only bytes 0x20 to 0x7E.
[[nodiscard]] bool is_printable_ascii(std::string_view text);

// The length of the Unicode White_Space characters (UTF-8) at the start or at the end of
// the text; invalid UTF-8 counts as no white space.
[[nodiscard]] std::size_t leading_white_space(std::string_view text);
[[nodiscard]] std::size_t trailing_white_space(std::string_view text);

// The text without its leading and trailing white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Standard base64 with "=" padding.
[[nodiscard]] std::string base64_of(std::string_view bytes);

// The decimal number at the start of the text and how many digits it took; 0 digits when
// the text does not start with a digit or the number does not fit.
struct LeadingNumber {
    unsigned long long value = 0;
    std::size_t digits = 0;
};
[[nodiscard]] LeadingNumber leading_number(std::string_view text);

} // namespace corvane::fuzz
