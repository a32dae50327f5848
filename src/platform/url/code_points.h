#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Code-point helpers of the URL layer. Input is treated as UTF-8 and decoded once; the
// parser then works on code points, as the URL Standard's algorithms do.
namespace corvane::url {

// Decodes UTF-8 into code points, each maximal ill-formed subpart becoming U+FFFD, so the
// result holds only Unicode scalar values. Appends to `out`.
void decode_utf8(std::string_view bytes, std::u32string& out);

// Writes the UTF-8 form of a Unicode scalar value and returns its length (1 to 4).
std::size_t encode_utf8(char32_t code_point, char (&out)[4]);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

[[nodiscard]] constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
[[nodiscard]] constexpr bool is_ascii_alpha(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
[[nodiscard]] constexpr bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
[[nodiscard]] constexpr bool is_ascii_hex_digit(char32_t c)
{
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
[[nodiscard]] constexpr char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }
// Value of an ASCII hex digit.
[[nodiscard]] constexpr unsigned hex_value(char32_t c)
{
    return is_ascii_digit(c) ? c - U'0' : (ascii_lower(c) - U'a' + 10);
}

} // namespace corvane::url
