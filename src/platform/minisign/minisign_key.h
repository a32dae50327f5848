#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/minisign/minisign_failure.h"

namespace corvane {

using MinisignKeyId = std::array<std::byte, 8>;

// A minisign public key: the first two lines of a public-key file, an untrusted comment
// and base64 of the 42-byte record "E" "d"|"D", key id (8), Ed25519 public key (32).
struct MinisignPublicKey {
    std::string untrusted_comment;  // the first line, kept as it is and not used
    MinisignKeyId key_id {};
    std::array<std::byte, 32> key {};
};

// Reads a public-key file's text (lines as Lines in minisign_lines.h reads them; further
// lines are ignored). A comment of 55 or 56 characters makes no difference.
// invalid_encoding: fewer than two lines, or a key line that is not base64 of 42 bytes;
// unsupported_algorithm: a record that does not start with "Ed" or "ED".
[[nodiscard]] MinisignResult<MinisignPublicKey> decode_minisign_public_key(std::string_view text);

// A key id as minisign shows it: the id read as a little-endian number, in upper-case
// hexadecimal without leading zeros.
[[nodiscard]] std::string minisign_key_id_text(const MinisignKeyId& id);

} // namespace corvane
