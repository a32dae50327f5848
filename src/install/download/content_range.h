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

// The bytes a 206 answer says it carries (first and last offset, inclusive) and the size of
// the whole file.
struct ContentRange {
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t total;

    bool operator==(const ContentRange&) const = default;
};

// The range a Content-Range value names, "bytes F-L/T": the total T read as
// content_range_total reads it; before the last "/", between blanks, the unit "bytes" (in any
// letter case), blanks, then F "-" L, each one or more decimal digits that fit 64 bits, with
// F <= L < T. Nothing for any other value, such as an unsatisfied "bytes */T", a missing
// total or a range that does not fit in the total.
[[nodiscard]] std::optional<ContentRange> content_range(std::string_view value);

} // namespace corvane
