#include "install/download/content_range.h"

#include "platform/text/ascii.h"

namespace corvane {

std::optional<std::uint64_t> content_range_total(std::string_view value)
{
    if (!is_tab_or_visible_ascii(value))
        return std::nullopt;
    if (const auto slash = value.rfind('/'); slash != std::string_view::npos)
        value.remove_prefix(slash + 1);
    // Only tab and space can be white space here: every other byte is visible ASCII.
    value = trim_blanks(value);
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t total = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (__builtin_mul_overflow(total, 10u, &total) || __builtin_add_overflow(total, static_cast<unsigned>(c - '0'), &total))
            return std::nullopt;
    }
    return total;
}

} // namespace corvane
