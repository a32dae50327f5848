/*
 * Reads and writes UTF-8 around one shared reader. read_utf8 judges a single sequence,
 * find_utf8_fault steps it through a text until the first ill-formed one, and lossy_utf8 repeats
 * that search on what remains. decode_utf8 drives the same reader directly, so both replace the
 * same bytes with U+FFFD. The encoding half is separate and does not check its input: callers must
 * pass Unicode scalar values.
 */
#include "platform/text/utf8.h"

namespace corvane {

Utf8Sequence read_utf8(std::string_view bytes, std::size_t offset)
{
    const auto lead = static_cast<unsigned char>(bytes[offset]);
    if (lead < 0x80)
        return {lead, 1, false};
    // The sequence length, the bits the lead byte carries and the allowed range of the second
    // byte, by lead byte.
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // After E0, a second byte below A0 would spell a value that fits in two bytes (E0 9F BF
        // would give 0x7FF); after ED, one above 9F would give a surrogate, 0xD800 or higher.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {std::nullopt, 1, false};
    }
    std::size_t good = 1;
    // The lead byte is already accepted, so counting starts at 1. A byte that does not fit is left
    // unconsumed: for E2 82 41 the loop stops with good at 2, and 41 can then be read as a
    // sequence of its own.
    for (; good < length && offset + good < bytes.size(); ++good) {
        const auto next = static_cast<unsigned char>(bytes[offset + good]);
        if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF))
            break;
        value = value << 6 | (next & 0x3F);
    }
    if (good < length)
        return {std::nullopt, good, offset + good == bytes.size()};
    return {value, length, false};
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Sequence sequence = read_utf8(bytes, i);
        if (!sequence.code_point)
            return Utf8Fault {i, sequence.cut_short ? std::nullopt : std::optional(sequence.length)};
        i += sequence.length;
    }
    return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault)
{
    if (!fault.error_length)
        return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
    return "invalid utf-8 sequence of " + std::to_string(*fault.error_length) + " bytes from index "
        + std::to_string(fault.valid_up_to);
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (const auto fault = find_utf8_fault(bytes)) {
        text.append(bytes.substr(0, fault->valid_up_to));
        text.append("\uFFFD");
        // The next search counts its offsets from the start of the shortened view. A sequence cut
        // short by the end takes all the rest with it, which ends the loop.
        bytes.remove_prefix(fault->error_length ? fault->valid_up_to + *fault->error_length : bytes.size());
    }
    text.append(bytes);
    return text;
}

void decode_utf8(std::string_view bytes, std::u32string& out)
{
    out.reserve(out.size() + bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Sequence sequence = read_utf8(bytes, i);
        out.push_back(sequence.code_point.value_or(U'\uFFFD'));
        i += sequence.length;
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

std::uint64_t code_point_count(std::string_view text)
{
    std::uint64_t count = 0;
    // Continuation bytes have the top bits 10, so C3 A9 adds 1 for C3 and 0 for A9.
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

} // namespace corvane
