/*
 * Turns code points into percent-encoded UTF-8 and works on the resulting triplets. Encoding tests
 * the range outside U+0020 to U+007E first, then a per-set list of printable ASCII, and escapes
 * the UTF-8 bytes one by one. Decoding and upper-casing share one rule for a triplet, '%' followed
 * by two hex digits, and leave a malformed one alone. No state is kept between calls.
 */
#include "platform/url/percent_encoding.h"

#include "platform/text/utf8.h"
#include "platform/url/code_points.h"

namespace corvane::url {

namespace {

bool in_ascii_set(char32_t c, EncodeSet set)
{
    // The larger sets recurse: component to userinfo to path to query. Query does not build on
    // fragment, as it lacks the backtick, so path lists that itself.
    switch (set) {
    case EncodeSet::c0_control:
        // The caller has already matched the controls, so no printable character is left to add.
        return false;
    case EncodeSet::fragment:
        return c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
    case EncodeSet::query:
        return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
    case EncodeSet::special_query:
        return c == U'\'' || in_ascii_set(c, EncodeSet::query);
    case EncodeSet::path:
        return c == U'?' || c == U'^' || c == U'`' || c == U'{' || c == U'}' || in_ascii_set(c, EncodeSet::query);
    case EncodeSet::userinfo:
        return c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' || c == U'[' || c == U'\\' || c == U']'
            || c == U'|' || in_ascii_set(c, EncodeSet::path);
    case EncodeSet::component:
        return c == U'$' || c == U'%' || c == U'&' || c == U'+' || c == U',' || in_ascii_set(c, EncodeSet::userinfo);
    }
    return false;
}

void append_byte_escape(std::string& out, unsigned char byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

} // namespace

bool in_encode_set(char32_t c, EncodeSet set)
{
    // The C0 control percent-encode set: C0 controls and code points greater than U+007E.
    if (c <= 0x1F || c > 0x7E)
        return true;
    return in_ascii_set(c, set);
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set)
{
    if (!in_encode_set(c, set)) {
        // The cast loses nothing, since an unencoded code point lies in U+0020 to U+007E. '%' is
        // only in the component set, so with the others existing triplets pass through unchanged.
        out.push_back(static_cast<char>(c));
        return;
    }
    // UTF-8 needs at most four bytes; U+00E9 gives C3 A9, written as "%C3%A9".
    char utf8[4];
    const std::size_t length = encode_utf8(c, utf8);
    for (std::size_t i = 0; i < length; ++i)
        append_byte_escape(out, static_cast<unsigned char>(utf8[i]));
}

std::string percent_decode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1]))
            && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16
                                            + hex_value(static_cast<unsigned char>(bytes[i + 2]))));
            // Decoded output is not scanned again: "%2541" becomes "%41", not "A".
            i += 2;
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

void upper_case_percent_triplets(std::string& bytes)
{
    const auto upper = [](char& digit) {
        if (digit >= 'a' && digit <= 'f')
            digit = static_cast<char>(digit - 'a' + 'A');
    };
    // Adding to i rather than subtracting from size() avoids unsigned wrap-around on strings
    // shorter than two bytes.
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (bytes[i] == '%' && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1]))
            && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
            upper(bytes[i + 1]);
            upper(bytes[i + 2]);
            i += 2;
        }
    }
}

} // namespace corvane::url
