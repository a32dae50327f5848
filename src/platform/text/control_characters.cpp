/*
 * Copies the text in one pass, putting a single U+FFFD in place of each control character, whether
 * it takes one byte or two.
 */
#include "platform/text/control_characters.h"

namespace corvane {

namespace {

constexpr std::string_view replacement = "\uFFFD";

bool is_c0_or_del(unsigned char byte) { return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F; }

// The UTF-8 form of U+0080 to U+009F starts here.
bool is_c1_at(std::string_view text, std::size_t i)
{
    // The bounds test precedes the second read, so a C2 ending the text is simply copied.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size()
           && static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

} // namespace

std::string replace_control_characters(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_c0_or_del(static_cast<unsigned char>(text[i]))) {
            shown += replacement;
        } else if (is_c1_at(text, i)) {
            shown += replacement;
            // Skips the pair's second byte, which would otherwise be copied as a stray
            // continuation byte.
            ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

} // namespace corvane
