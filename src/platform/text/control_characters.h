#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The text with every character that a terminal acts on instead of showing replaced by
// U+FFFD: the C0 controls other than tab and line feed (carriage return and escape among
// them), DEL, and the C1 controls U+0080 to U+009F (C2 80 to C2 9F in UTF-8). An escape
// sequence thus loses its introducer and shows as plain text. Every other byte, well-formed
// UTF-8 or not, stays as it is, so a text without such characters comes back unchanged.
[[nodiscard]] std::string replace_control_characters(std::string_view text);

} // namespace corvane
