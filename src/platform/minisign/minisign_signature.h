#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/minisign/minisign_failure.h"
#include "platform/minisign/minisign_key.h"

namespace corvane {

// A minisign signature file:
//   untrusted comment: …
//   base64 of "Ed"|"ED", key id (8), Ed25519 signature (64)
//   trusted comment: …
//   base64 of the global signature (64)
struct MinisignSignature {
    std::string untrusted_comment;  // the first line, not used
    // "ED": the signature covers the BLAKE2b-512 digest of the file; "Ed" (legacy): the
    // file's bytes themselves.
    bool prehashed = false;
    MinisignKeyId key_id {};
    std::array<std::byte, 64> signature {};
    std::string trusted_comment;  // the third line after "trusted comment: "
    // Covers the 64 signature bytes followed by the trusted comment.
    std::array<std::byte, 64> global_signature {};
};

// Reads a signature file's text (lines as Lines in minisign_lines.h reads them; lines
// after the fourth are ignored). The form is checked before the algorithm:
// invalid_encoding: fewer than four lines, a second line that is not base64 of 74 bytes,
// a third line not starting with "trusted comment: ", or a fourth line that is not base64
// of 64 bytes; unsupported_algorithm: algorithm bytes other than "Ed" and "ED".
[[nodiscard]] MinisignResult<MinisignSignature> decode_minisign_signature(std::string_view text);

} // namespace corvane
