#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane {

// Parses the whole text as one JSON value (RFC 8259: no comments, no byte-order mark, nothing
// but white space after the value). On failure returns a short English description of the
// fault followed by " at line L column C", for example "expected value at line 1 column 1"
// (also for a byte-order mark) or "trailing characters at line 2 column 3"; lines and columns
// count from 1, columns in code points, and a fault at the end of the text points just past
// its last character. Throws nothing but allocation failures; nesting depth costs heap, not
// stack.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);

} // namespace corvane
