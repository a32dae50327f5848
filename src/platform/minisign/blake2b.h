#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace corvane {

using Blake2b512Digest = std::array<std::byte, 64>;

// Two implementations of the same function. Which one is faster depends on the processor:
// libsodium's vectorised code leads on some, libcrypto's portable C by a factor of two on
// others, so neither serves everywhere.
enum class Blake2bCode { libcrypto, libsodium };

// The faster of the two on this processor: both hash the same small buffer a few times when
// this is first called, and the better time wins (the way the Linux kernel picks its RAID
// and XOR routines). Only one that gives the known digest of that buffer takes part: one
// that fails to start or hashes wrongly never wins. libcrypto when neither qualifies.
// Thread-safe.
[[nodiscard]] Blake2bCode fastest_blake2b_code();

class Blake2bState;

// Unkeyed BLAKE2b with a 64-byte output, fed in pieces. A failure inside the library at any
// step is kept and reported by finish; it leaves nothing on OpenSSL's error queue.
class Blake2b512 {
public:
    explicit Blake2b512(Blake2bCode code = fastest_blake2b_code());
    Blake2b512(Blake2b512&&) noexcept;
    Blake2b512& operator=(Blake2b512&&) noexcept;
    ~Blake2b512();

    void update(std::span<const std::byte> bytes);

    // The digest of everything given to update; nothing when the library failed. The hasher
    // is used up afterwards.
    [[nodiscard]] std::optional<Blake2b512Digest> finish();

private:
    std::unique_ptr<Blake2bState> state_;  // nothing after a failure or finish
};

} // namespace corvane
