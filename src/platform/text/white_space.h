#pragma once

#include <string_view>

namespace corvane {

// The text without the Unicode White_Space characters at both ends (the ASCII ones, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) in their UTF-8
// form. Bytes that are not valid UTF-8 end the trimming on their side.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

} // namespace corvane
