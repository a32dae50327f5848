#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// The total size a Content-Range value names: the text after its last "/" (the whole value
// when it has none), trimmed, read as an optional "+" and decimal digits that fit 64 bits.
// Nothing when the value holds a byte other than a tab or visible ASCII, or when the total is
// missing ("*"), signed, empty or too large.
[[nodiscard]] std::optional<std::uint64_t> content_range_total(std::string_view value);

} // namespace corvane
