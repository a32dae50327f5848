#include "install/download/base64_text.h"

#include <cstddef>
#include <optional>

#include "platform/minisign/base64.h"
#include "platform/minisign/white_space.h"

namespace corvane {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The first UTF-8 error in bytes. A bad sequence counts its bytes up to the one that
// cannot continue it; a byte that starts no sequence, or a second byte that would make an
// overlong form, a surrogate or a code point above U+10FFFF, counts 1.
std::optional<std::string> utf8_error(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const auto invalid = [&](std::size_t length) {
            return fill_in("invalid utf-8 sequence of {} bytes from index {}",
                           {std::to_string(length), std::to_string(i)});
        };
        // The sequence length and the allowed range of the second byte, by lead byte.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return invalid(1);
        }
        std::size_t good = 1;
        while (good < length && i + good < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i + good]);
            if (good == 1 ? (byte < low || byte > high) : !is_continuation(byte))
                break;
            ++good;
        }
        if (good < length)
            return i + good == bytes.size() ? "incomplete utf-8 byte sequence from index " + std::to_string(i)
                                            : invalid(good);
        i += length;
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
