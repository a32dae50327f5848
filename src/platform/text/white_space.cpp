#include "platform/text/white_space.h"

#include <array>

namespace corvane {

namespace {

// The UTF-8 forms of the White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> wide_spaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white space character the text starts with (at_end: ends with), 0 for none.
std::size_t space_length(std::string_view text, bool at_end)
{
    if (text.empty())
        return 0;
    if (is_ascii_space(at_end ? text.back() : text.front()))
        return 1;
    const auto matches = [&](std::string_view space) {
        return at_end ? text.ends_with(space) : text.starts_with(space);
    };
    for (const std::string_view space : wide_spaces) {
        if (matches(space))
            return space.size();
    }
    return 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text)
{
    while (const std::size_t n = space_length(text, false))
        text.remove_prefix(n);
    while (const std::size_t n = space_length(text, true))
        text.remove_suffix(n);
    return text;
}

} // namespace corvane
