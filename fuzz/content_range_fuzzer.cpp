// The total and the range of a Content-Range value against readings of its own, and the
// chunks that an accepted probe total is split into. A total comes only from a value of tabs
// and visible ASCII whose text after the last "/" is, between blanks and tabs, an optional "+"
// and digits; a range only from such a value whose text before the last "/" is, between
// blanks and tabs, "bytes" in any case, blanks and tabs, and digits "-" digits, first <= last
// < total; the chunks of a total cover the file once, in order, without gaps.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "install/download/content_range.h"
#include "install/download/download_numbers.h"
#include "install/download/parallel_download.h"

namespace {

using corvane::fuzz::require;

std::optional<std::uint64_t> expected_total(std::string_view value)
{
    for (const char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return std::nullopt;
    std::string_view total = value.substr(value.find_last_of('/') + 1);
    while (!total.empty() && (total.front() == ' ' || total.front() == '\t'))
        total.remove_prefix(1);
    while (!total.empty() && (total.back() == ' ' || total.back() == '\t'))
        total.remove_suffix(1);
    if (total.starts_with('+'))
        total.remove_prefix(1);
    if (total.empty() || total.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(total.data(), total.data() + total.size(), number);
    if (error != std::errc() || end != total.data() + total.size())
        return std::nullopt;
    return number;
}

std::string_view without_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> digits_value(std::string_view digits)
{
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

std::optional<corvane::ContentRange> expected_range(std::string_view value)
{
    const auto total = expected_total(value);
    const std::size_t slash = value.find_last_of('/');
    if (!total || slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view range = without_blanks(value.substr(0, slash));
    if (range.size() < 6)
        return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i)
        if ((range[i] | 0x20) != "bytes"[i])
            return std::nullopt;
    if (range[5] != ' ' && range[5] != '\t')
        return std::nullopt;
    const std::string_view positions = without_blanks(range.substr(5));
    const std::size_t dash = positions.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto first = digits_value(positions.substr(0, dash));
    const auto last = digits_value(positions.substr(dash + 1));
    if (!first || !last || *first > *last || *last >= *total)
        return std::nullopt;
    return corvane::ContentRange {*first, *last, *total};
}

void check_chunks(std::uint64_t total)
{
    const auto chunks = corvane::split_into_chunks(total);
    require(!chunks.empty() && chunks.size() <= corvane::chunk_count);
    require(total < corvane::parallel_threshold || chunks.size() == corvane::chunk_count);
    std::uint64_t next = 0;
    for (const corvane::ChunkRange& chunk : chunks) {
        require(chunk.first == next && chunk.first <= chunk.last && chunk.last < total);
        require(chunk.last - chunk.first + 1 <= (total + 3) / 4);
        next = chunk.last + 1;
    }
    require(next == total);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto total = corvane::content_range_total(value);
    require(total == expected_total(value));
    require(corvane::content_range(value) == expected_range(value));
    if (total && *total >= 1 && *total <= corvane::installer_size_limit)
        check_chunks(*total);
    return 0;
}
