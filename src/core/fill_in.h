#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane {

// Replaces each "{}" of the pattern by the next value, in order; surplus "{}" stay.
[[nodiscard]] std::string fill_in(std::string_view pattern, std::initializer_list<std::string_view> values);

} // namespace corvane
