#include "install/download/base64_text.h"

#include <cstddef>
#include <optional>

#include "platform/minisign/base64.h"
#include "platform/minisign/white_space.h"

namespace corvane {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The first UTF-8 error in bytes, in words that follow the usual rule for its length: a
// sequence counts up to and excluding the byte that cannot continue it, and a lead byte
// that starts no sequence (or an overlong, surrogate or too large second byte) counts 1.
std::optional<std::string> utf8_error(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Allowed range of the second byte, and the sequence length, for each lead byte.
        unsigned char low = 0x80, high = 0xBF;
        std::size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t good = length == 0 ? 0 : 1;
        while (good < length && i + good < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i + good]);
            if (good == 1 ? (byte < low || byte > high) : !is_continuation(byte))
                break;
            ++good;
        }
        if (good == length) {
            i += length;
            continue;
        }
        if (length != 0 && i + good == bytes.size())
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        return "invalid utf-8 sequence of " + std::to_string(good == 0 ? 1 : good) + " bytes from index "
             + std::to_string(i);
    }
    return std::nullopt;
}

} // namespace

Result<std::string> decode_base64_text(std::string_view text)
{
    auto bytes = decode_base64(trim_white_space(text));
    if (!bytes)
        return fail("не разобрать base64: " + base64_error_text(bytes.error()));
    if (auto error = utf8_error(*bytes))
        return fail(std::move(*error));
    return std::move(*bytes);
}

} // namespace corvane
