#pragma once

#include <string>
#include <string_view>

namespace corvane {

// ASCII-only text rules of the protocols we speak: header names, host names and header
// values are compared and cleaned byte by byte, whatever the locale.

[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with A to Z folded to a to z; every other byte unchanged.
[[nodiscard]] std::string ascii_lowercase(std::string_view text);

// Equal after folding A to Z, as header field names are compared.
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// True when every byte is a tab or visible ASCII (0x20 to 0x7E): what we accept in a header
// value that we act on (Location, Content-Range).
[[nodiscard]] bool is_tab_or_visible_ascii(std::string_view text);

// The text without blanks (space, tab, carriage return, line feed) at either end, as a
// header value is read.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

} // namespace corvane
