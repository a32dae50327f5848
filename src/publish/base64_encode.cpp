/*
 * Encodes three bytes at a time as four characters, zero-filling a short last group.
 */
#include "publish/base64_encode.h"

#include <cstdint>

namespace corvane {

std::string encode_base64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < count ? static_cast<std::uint8_t>(bytes[i + k]) : 0);
        // One leftover byte 0x4D makes the group 0x4D0000: digits 19 and 16 give "TQ", then k of 2
        // and 3 exceed count 1 and give "==".
        for (std::size_t k = 0; k < 4; ++k)
            text.push_back(k <= count ? alphabet[group >> (18 - 6 * k) & 63] : '=');
    }
    return text;
}

} // namespace corvane
