#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

struct evp_md_ctx_st;

namespace corvane {

using Blake2b512Digest = std::array<std::byte, 64>;

// Unkeyed BLAKE2b with a 64-byte output, fed in pieces. A failure inside libcrypto at any
// step is kept and reported by finish; it leaves nothing on OpenSSL's error queue.
class Blake2b512 {
public:
    Blake2b512();

    void update(std::span<const std::byte> bytes);

    // The digest of everything given to update; nothing when libcrypto failed. The hasher
    // is used up afterwards.
    [[nodiscard]] std::optional<Blake2b512Digest> finish();

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    void drop();  // forgets the context after a failure

    std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

} // namespace corvane
