#pragma once

#include <string_view>

namespace corvane {

// The text without the characters of the Unicode White_Space property at both ends. The
// text is UTF-8; bytes that do not form such a character are kept.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

} // namespace corvane
