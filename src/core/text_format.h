#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane {

// The formatter of message texts: replaces each "{}" of the pattern by the next value, in
// order; surplus "{}" stay.
[[nodiscard]] std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values);

} // namespace corvane
