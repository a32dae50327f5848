/*
 * Turns arbitrary bytes into well-formed UTF-8 by walking them front to back: the helper measures
 * one sequence at the front, and the loop copies it or puts U+FFFD in place of the bad bytes.
 */
#include "main/path_text.h"

#include <cstdint>

namespace corvane {

namespace {

// Length of the valid UTF-8 sequence at the start of text, or 0 with `maximal_invalid` set to
// the number of bytes to replace by one U+FFFD.
std::size_t valid_sequence_length(std::string_view text, std::size_t& maximal_invalid)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong two-byte forms, so leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Narrows the second byte: below A0 after E0 would be overlong, above 9F after ED a
        // surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        maximal_invalid = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const bool in_range = i < text.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
        if (!in_range) {
            // The failing byte is not consumed, as it may start a sequence itself: E2 82 41 stops
            // at i = 2 and becomes one U+FFFD followed by "A".
            maximal_invalid = i;
            return 0;
        }
    }
    return length;
}

} // namespace

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t invalid = 0;
        const std::size_t valid = valid_sequence_length(bytes, invalid);
        if (valid > 0) {
            text.append(bytes.substr(0, valid));
            bytes.remove_prefix(valid);
        } else {
            text.append("\xEF\xBF\xBD");
            bytes.remove_prefix(invalid);
        }
    }
    return text;
}

} // namespace corvane
