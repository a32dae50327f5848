#pragma once

#include <cstddef>
#include <span>

#include "platform/minisign/minisign_key.h"
#include "platform/minisign/minisign_signature.h"

namespace corvane {

// Checks, in this order and stopping at the first failure: the signature's key id equals
// the key's; the signature is a valid Ed25519 signature of signed_message under the key;
// the global signature is one of the 64 signature bytes followed by the trusted comment.
// Legacy and prehashed signatures are both accepted.
//
// signed_message is what the signature covers: the file's bytes for a legacy signature,
// their BLAKE2b-512 digest (blake2b.h) for a prehashed one.
//
// A legacy signature of a 64-byte message is refused. The signature bytes do not say which
// variant made them, so a prehashed signature of some file X relabelled "Ed" would
// otherwise pass as a legacy signature of the 64-byte file BLAKE2b-512(X).
[[nodiscard]] bool verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                   std::span<const std::byte> signed_message);

} // namespace corvane
