#pragma once

// Code-point classes of the URL layer. Input is decoded from UTF-8 once (platform/text/utf8.h);
// the parser then works on code points, as the URL Standard's algorithms do.
namespace corvane::url {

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
