/*
 * Reads Content-Range values strictly, giving nothing rather than a guess. The total is parsed
 * first, from the text after the last slash, and the range parser builds on that result before it
 * takes apart the text in front of the slash. All numbers end in one digit parser that refuses
 * signs, blanks and overflow.
 */
#include "install/download/content_range.h"

#include "platform/text/ascii.h"

namespace corvane {

namespace {

// One or more decimal digits and nothing else, when the number fits 64 bits.
std::optional<std::uint64_t> decimal(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Both steps are checked: 18446744073709551615 is accepted, while for 18446744073709551616
        // the multiplication still fits and adding the final 6 overflows.
        if (__builtin_mul_overflow(number, 10u, &number) || __builtin_add_overflow(number, static_cast<unsigned>(c - '0'), &number))
            return std::nullopt;
    }
    return number;
}

} // namespace

std::optional<std::uint64_t> content_range_total(std::string_view value)
{
    if (!is_tab_or_visible_ascii(value))
        return std::nullopt;
    if (const auto slash = value.rfind('/'); slash != std::string_view::npos)
        value.remove_prefix(slash + 1);
    // Only tab and space can be white space here: every other byte is visible ASCII.
    value = trim_blanks(value);
    // One plus is dropped, for the total alone; "++5" fails in decimal, and so does a plus in
    // front of either offset.
    if (value.starts_with('+'))
        value.remove_prefix(1);
    return decimal(value);
}

std::optional<ContentRange> content_range(std::string_view value)
{
    const std::optional<std::uint64_t> total = content_range_total(value);
    // Looked up again because content_range_total also accepts a bare number such as "100", which
    // names no range.
    const auto slash = value.rfind('/');
    if (!total || slash == std::string_view::npos)
        return std::nullopt;
    std::string_view range = trim_blanks(value.substr(0, slash));
    constexpr std::string_view unit = "bytes";
    // Requiring more than the unit itself guarantees that a character is left for front() below.
    if (range.size() <= unit.size() || !equal_ignoring_ascii_case(range.substr(0, unit.size()), unit))
        return std::nullopt;
    range.remove_prefix(unit.size());
    // Refuses "bytes=0-9/10" and "bytes0-9/10", where no blank follows the unit.
    if (range.front() != ' ' && range.front() != '\t')
        return std::nullopt;
    range = trim_blanks(range);
    const auto dash = range.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::uint64_t> first = decimal(range.substr(0, dash));
    const std::optional<std::uint64_t> last = decimal(range.substr(dash + 1));
    // Offsets count from 0, so "bytes 0-99/100" is accepted and "bytes 0-100/100" is not. A total
    // of 0 is refused with any range.
    if (!first || !last || *first > *last || *last >= *total)
        return std::nullopt;
    return ContentRange {*first, *last, *total};
}

} // namespace corvane
