/*
 * Decodes the text of a public key into its fields and formats key ids for display.
 */
#include "platform/minisign/minisign_key.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "platform/minisign/minisign_lines.h"

namespace corvane {

MinisignResult<MinisignPublicKey> decode_minisign_public_key(std::string_view text)
{
    minisign_lines::Lines lines(text);
    // Needs no test of its own: if the first line is missing, so is the second, and the check of
    // key_line returns before *comment is read.
    const auto comment = lines.next();
    const auto key_line = lines.next();
    std::array<std::byte, 42> record {};
    if (!key_line || !minisign_lines::decode_line(*key_line, record))
        return std::unexpected(MinisignFailure::invalid_encoding);
    if (record[0] != std::byte{'E'} || (record[1] != std::byte{'d'} && record[1] != std::byte{'D'}))
        return std::unexpected(MinisignFailure::unsupported_algorithm);

    MinisignPublicKey key;
    key.untrusted_comment = *comment;
    // The record is laid out as 2 algorithm bytes, 8 of id and 32 of key, so the key starts at 10
    // and ends at 42.
    std::copy_n(record.begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(record.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

std::string minisign_key_id_text(const MinisignKeyId& id)
{
    std::uint64_t number = 0;
    // Starts from the last byte, the most significant one: an id of 01 02 followed by zeros gives
    // 0x201, shown as "201".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte)
        number = number << 8 | std::to_integer<std::uint64_t>(*byte);
    char text[17];
    const int length = std::snprintf(text, sizeof text, "%" PRIX64, number);
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace corvane
