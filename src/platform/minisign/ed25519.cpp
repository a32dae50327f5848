/*
 * Checks Ed25519 signatures through libcrypto's EVP interface; the public function wraps the
 * helper that does the work, so that one place clears the error queue whichever step failed.
 */
#include "platform/minisign/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace corvane {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// An empty span may carry a null pointer; the static byte gives it an address, and the length of 0
// passed along keeps it from being read.
const unsigned char* bytes_of(std::span<const std::byte> span)
{
    // libcrypto wants a pointer even for an empty message.
    static constexpr unsigned char nothing = 0;
    return span.empty() ? &nothing : reinterpret_cast<const unsigned char*>(span.data());
}

bool verify_with_libcrypto(std::span<const std::byte, 32> public_key, std::span<const std::byte> message,
                           std::span<const std::byte, 64> signature)
{
    // Both are owned here, so each way out of the chain below frees them; either may be null,
    // which the chain tests before using them.
    const std::unique_ptr<EVP_PKEY, KeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // Ed25519 hashes internally: no digest is named, and the message goes in one call.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size())
               == 1;
}

} // namespace

bool ed25519_verify(std::span<const std::byte, 32> public_key, std::span<const std::byte> message,
                    std::span<const std::byte, 64> signature)
{
    const bool valid = verify_with_libcrypto(public_key, message, signature);
    // Empties the calling thread's whole queue, including entries that were there before this
    // call.
    if (!valid)
        ERR_clear_error();
    return valid;
}

} // namespace corvane
