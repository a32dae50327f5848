/*
 * Splits text into lines on demand and decodes single base64 lines; the lines are views into the
 * caller's text, which must outlive them.
 */
#include "platform/minisign/minisign_lines.h"

#include <cstring>

#include "platform/text/standard_base64.h"
#include "platform/text/white_space.h"

namespace corvane::minisign_lines {

Lines::Lines(std::string_view text)
{
    text = trim_white_space(text);
    if (!text.empty())
        rest_ = text;
}

std::optional<std::string_view> Lines::next()
{
    if (!rest_)
        return std::nullopt;
    std::string_view line = *rest_;
    const std::size_t end = line.find('\n');
    // The last line has no line feed; clearing rest_ makes the following call return nothing.
    if (end == std::string_view::npos) {
        rest_.reset();
        return line;
    }
    rest_ = line.substr(end + 1);
    if (rest_->empty())
        rest_.reset();
    line = line.substr(0, end);
    // An empty line in the middle still counts: "a\r\n\nb" yields "a", "" and "b".
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

bool decode_line(std::string_view line, std::span<std::byte> out)
{
    const auto bytes = decode_base64(line);
    // The size must match before the copy, which writes exactly out.size() bytes.
    if (!bytes || bytes->size() != out.size())
        return false;
    std::memcpy(out.data(), bytes->data(), out.size());
    return true;
}

} // namespace corvane::minisign_lines
