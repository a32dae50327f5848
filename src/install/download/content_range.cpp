#include "install/download/content_range.h"

namespace corvane {

std::optional<std::uint64_t> content_range_total(std::string_view value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            return std::nullopt;
    }
    if (const auto slash = value.rfind('/'); slash != std::string_view::npos)
        value.remove_prefix(slash + 1);
    // Only tab and space can be white space here: every other byte is visible ASCII.
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
    if (value.front() == '+')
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
