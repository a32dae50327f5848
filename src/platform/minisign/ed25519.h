#pragma once

#include <cstddef>
#include <span>

namespace corvane {

// Whether signature is a valid Ed25519 signature (RFC 8032, the pure variant) of message
// under public_key. Any failure inside libcrypto counts as "not valid"; it leaves nothing
// on OpenSSL's error queue for other users of the library.
[[nodiscard]] bool ed25519_verify(std::span<const std::byte, 32> public_key, std::span<const std::byte> message,
                                  std::span<const std::byte, 64> signature);

} // namespace corvane
