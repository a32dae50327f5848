/*
 * Fills the slots in one pass from left to right, so a "{}" inside a value is copied, not filled.
 */
#include "core/text_format.h"

namespace corvane {

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string text;
    text.reserve(pattern.size() + 64);
    auto next = values.begin();
    while (!pattern.empty()) {
        const auto slot = pattern.find("{}");
        if (slot == std::string_view::npos || next == values.end()) {
            // Surplus values are dropped: "a {} b" with x and y gives "a x b".
            text.append(pattern);
            break;
        }
        text.append(pattern.substr(0, slot));
        text.append(*next++);
        pattern.remove_prefix(slot + 2);
    }
    return text;
}

} // namespace corvane
