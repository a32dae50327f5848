/*
 * Turns UTF-8 bytes into code points and back. decode_utf8 makes one pass and appends one entry
 * per sequence, U+FFFD for an ill-formed one, so its caller gets no error to handle. append_utf8
 * is a thin step over encode_utf8, which picks the byte count from the size of the value and does
 * not check that it is a scalar value.
 */
#include "platform/url/code_points.h"

#include <cstdint>

namespace corvane::url {

void decode_utf8(std::string_view bytes, std::u32string& out)
{
    out.reserve(out.size() + bytes.size());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // Lengths and second-byte bounds from the table of well-formed UTF-8 sequences:
        // they exclude overlong forms, surrogates and values above U+10FFFF.
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;
        char32_t value = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
            // F0 followed by a byte below 90 would encode a value under 0x10000, and F4 followed
            // by one above 8F a value over 0x10FFFF.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        std::size_t taken = 1;
        for (; taken < length && i + taken < size; ++taken) {
            const auto byte = static_cast<std::uint8_t>(bytes[i + taken]);
            const std::uint8_t lo = taken == 1 ? low : 0x80;
            const std::uint8_t hi = taken == 1 ? high : 0xBF;
            if (byte < lo || byte > hi)
                break;
            value = (value << 6) | (byte & 0x3F);
        }
        // If the loop stopped early, value holds only part of the bits and is dropped. taken is at
        // least 1, so the scan advances even on a bad sequence, and the byte that broke it is
        // decoded afresh.
        out.push_back(taken == length ? value : U'\uFFFD');
        i += taken;
    }
}

std::size_t encode_utf8(char32_t c, char (&out)[4])
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // U+20AC splits into 4, 6 and 6 bits, 0x2, 0x02 and 0x2C, which gives E2 82 AC.
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void append_utf8(std::string& out, char32_t c)
{
    char utf8[4];
    out.append(utf8, encode_utf8(c, utf8));
}

} // namespace corvane::url
