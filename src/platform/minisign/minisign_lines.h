#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// Reading helpers shared by the key and signature decoders.
namespace corvane::minisign_lines {

// The lines of a minisign text: the text trimmed of white space at both ends, split at
// line feeds, a carriage return right before a line feed dropped. An empty text has no
// lines.
class Lines {
public:
    explicit Lines(std::string_view text);

    // The next line, or nothing when the text is used up.
    [[nodiscard]] std::optional<std::string_view> next();

private:
    std::optional<std::string_view> rest_;
};

// Decodes a line of strict standard base64 into out; false unless it is valid base64 of
// exactly out.size() bytes.
[[nodiscard]] bool decode_line(std::string_view line, std::span<std::byte> out);

} // namespace corvane::minisign_lines
