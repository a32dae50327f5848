/*
 * Byte-wise helpers that share one folding rule and never consult the locale.
 */
#include "platform/text/ascii.h"

#include <algorithm>

namespace corvane {

std::string ascii_lowercase(std::string_view text)
{
    std::string folded(text);
    std::ranges::transform(folded, folded.begin(), ascii_lower);
    return folded;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_tab_or_visible_ascii(std::string_view text)
{
    // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E); empty
    // text passes.
    return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string_view trim_blanks(std::string_view text)
{
    const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Text of blanks alone is used up here, leaving the second loop nothing.
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace corvane
