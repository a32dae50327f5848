/*
 * Holds the text primitives that the fuzz targets compare against the code under test. One strict
 * decoder, code_point_at, underlies both the UTF-8 check and the white-space scans, so the scans
 * stop at malformed bytes instead of skipping them. The functions share no state, and the trimmed
 * view points into the caller's text, which must outlive it.
 */
#include "fuzz_check.h"

#include <optional>

namespace corvane::fuzz {

namespace {

struct CodePoint {
    char32_t value;
    std::size_t length;
};

// The well-formed UTF-8 sequence at offset `at`, if there is one.
std::optional<CodePoint> code_point_at(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // The lead byte is read without a bounds check, so callers must pass an offset below
    // text.size().
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80)
        return CodePoint{lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        value = value << 6 | (byte(i) & 0x3F);
    }
    // Rejects overlong forms: C1 81 yields 0x41, below the two-byte minimum of 0x80.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return CodePoint{value, length};
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

bool is_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto c = code_point_at(text, at);
        if (!c)
            return false;
        at += c->length;
    }
    return true;
}

bool is_printable_ascii(std::string_view text)
{
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

std::size_t leading_white_space(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = code_point_at(text, at);
        if (!c || !is_white_space(c->value))
            break;
        at += c->length;
    }
    return at;
}

std::size_t trailing_white_space(std::string_view text)
{
    std::size_t end = text.size();
    for (;;) {
        std::optional<CodePoint> last;
        for (std::size_t length = 1; length <= 4 && length <= end && !last; ++length) {
            // Tries starts one to four bytes back. The decoded length must reach exactly to the
            // end; otherwise, for a space followed by a stray 0x80, the space would match at
            // length 2 and the stray byte would be cut off as white space.
            const auto c = code_point_at(text.substr(0, end), end - length);
            if (c && c->length == length)
                last = c;
        }
        if (!last || !is_white_space(last->value))
            return text.size() - end;
        end -= last->length;
    }
}

std::string_view trim_white_space(std::string_view text)
{
    text.remove_prefix(leading_white_space(text));
    // Measured after the prefix is gone, so text that is all white space is empty by now and isn't
    // removed twice.
    text.remove_suffix(trailing_white_space(text));
    return text;
}

std::string base64_of(std::string_view bytes)
{
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned long group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        // n input bytes give n + 1 symbols, then padding: the single byte 0x41 makes group
        // 0x410000 and "QQ==".
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

LeadingNumber leading_number(std::string_view text)
{
    LeadingNumber number;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        const unsigned long long digit = static_cast<unsigned long long>(c - '0');
        // Tested before multiplying, so the value can't wrap. With a 64-bit type,
        // 1844674407370955161 still accepts the digit 5 but not 6; an overflow discards the digits
        // already read, too.
        if (number.value > (~0ULL - digit) / 10)
            return {};
        number.value = number.value * 10 + digit;
        ++number.digits;
    }
    return number;
}

} // namespace corvane::fuzz
