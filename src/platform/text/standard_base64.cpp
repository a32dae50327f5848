/*
 * Converts between bytes and padded base64 through one alphabet and its inverse table. Decoding
 * runs the full groups in a tight loop, then takes the last group apart, since only there may
 * padding stand. The first check that fails ends decoding with a fault, which base64_error_text
 * words.
 */
#include "platform/text/standard_base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvane {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t not_a_symbol = -1;

constexpr std::array<std::int8_t, 256> symbol_values = [] {
    std::array<std::int8_t, 256> values {};
    values.fill(not_a_symbol);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

std::int8_t value_of(char c) { return symbol_values[static_cast<unsigned char>(c)]; }

std::unexpected<Base64Error> invalid_symbol(char c, std::size_t offset)
{
    return std::unexpected(Base64Error{Base64Fault::invalid_symbol, static_cast<unsigned char>(c), offset});
}

} // namespace

std::string encode_base64(std::string_view bytes)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < count ? static_cast<std::uint8_t>(bytes[i + k]) : 0);
        // count bytes fill count + 1 symbols: the single byte "M" (0x4D) makes the group 0x4D0000,
        // hence values 19 and 16, "TQ", then two '='.
        for (std::size_t k = 0; k < 4; ++k)
            text.push_back(k <= count ? alphabet[group >> (18 - 6 * k) & 63] : '=');
    }
    return text;
}

std::expected<std::string, Base64Error> decode_base64(std::string_view text)
{
    const std::size_t length = text.size();
    const std::size_t remainder = length % 4;
    // A bad lone character at the end is reported ahead of any earlier fault: "TWFu" plus a line
    // feed gives symbol 10 at offset 4, not a length error.
    if (remainder == 1 && text.back() != '=' && value_of(text.back()) == not_a_symbol)
        return invalid_symbol(text.back(), length - 1);

    // The last group may hold padding and is decoded apart from the others.
    const std::size_t last_group = length == 0 ? 0 : length - (remainder == 0 ? 4 : remainder);
    std::string bytes;
    bytes.reserve(length / 4 * 3 + 3);
    for (std::size_t group = 0; group < last_group; group += 4) {
        std::uint32_t bits = 0;
        for (std::size_t i = group; i < group + 4; ++i) {
            const std::int8_t value = value_of(text[i]);
            if (value == not_a_symbol)
                return invalid_symbol(text[i], i);
            bits = bits << 6 | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<char>(bits >> 16));
        bytes.push_back(static_cast<char>(bits >> 8));
        bytes.push_back(static_cast<char>(bits));
    }

    std::size_t symbols = 0;
    std::size_t padding = 0;
    std::size_t first_padding = 0;
    std::uint32_t bits = 0;
    for (std::size_t i = last_group; i < length; ++i) {
        const char c = text[i];
        if (c == '=') {
            // A group needs two symbols to make one byte, so '=' cannot stand in its first two
            // places.
            if (i - last_group < 2)
                return invalid_symbol(c, i);
            if (padding++ == 0)
                first_padding = i;
            continue;
        }
        // The first '=' is blamed, not the symbol after it: "TQ=A" reports offset 2.
        if (padding > 0)
            return invalid_symbol('=', first_padding);
        const std::int8_t value = value_of(c);
        if (value == not_a_symbol)
            return invalid_symbol(c, i);
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        ++symbols;
    }
    // One symbol carries 6 bits, too few for a byte. The offset field holds the text's length
    // here.
    if (length > 0 && symbols < 2)
        return std::unexpected(Base64Error{Base64Fault::invalid_length, 0, length});
    // Padding is required: "TQ" and "TQ=" fail, "TQ==" passes, and so does empty text.
    if ((symbols + padding) % 4 != 0)
        return std::unexpected(Base64Error{Base64Fault::invalid_padding});

    const std::size_t byte_count = symbols * 6 / 8;
    const std::size_t unused_bits = symbols * 6 - byte_count * 8;
    // Bits beyond the last whole byte must be zero, so that each byte string has one accepted
    // spelling. "TQ==" has 12 bits, 4 of them unused and zero; "TR==" leaves a 1 there and is
    // refused at offset 1.
    if ((bits & ((1U << unused_bits) - 1)) != 0) {
        const std::size_t last = last_group + symbols - 1;
        return std::unexpected(
            Base64Error{Base64Fault::invalid_last_symbol, static_cast<unsigned char>(text[last]), last});
    }
    bits >>= unused_bits;
    // Highest byte first; a full last group gives 3 bytes, empty text none.
    for (std::size_t i = byte_count; i > 0; --i)
        bytes.push_back(static_cast<char>(bits >> (8 * (i - 1))));
    return bytes;
}

std::string base64_error_text(const Base64Error& error)
{
    switch (error.fault) {
    case Base64Fault::invalid_symbol:
        return "Invalid symbol " + std::to_string(error.symbol) + ", offset " + std::to_string(error.offset) + ".";
    case Base64Fault::invalid_length:
        return "Invalid input length: " + std::to_string(error.offset);
    case Base64Fault::invalid_last_symbol:
        return "Invalid last symbol " + std::to_string(error.symbol) + ", offset " + std::to_string(error.offset)
             + ".";
    case Base64Fault::invalid_padding:
        break;
    }
    return "Invalid padding";
}

} // namespace corvane
