// blake2b_driver FILE
// Prints which BLAKE2b the choice took ("libcrypto" or "libsodium"), a space and the digest
// of FILE in hexadecimal, as the signature check computes it. Linked with the library calls
// that the hashing makes wrapped (-Wl,--wrap), so that CORVANE_BREAK_BLAKE2B can break one of
// the two libraries: "libcrypto-start" and "libsodium-start" make starting a hash fail,
// "libcrypto-digest" and "libsodium-digest" make it give a wrong digest.
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/minisign/blake2b.h"

namespace {

bool broken(std::string_view how)
{
    const char* given = std::getenv("CORVANE_BREAK_BLAKE2B");
    return given != nullptr && how == given;
}

} // namespace

extern "C" {

int __real_EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine);
int __real_EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size);
int __real_crypto_generichash_init(crypto_generichash_state* state, const unsigned char* key, size_t key_size,
                                   size_t size);
int __real_crypto_generichash_final(crypto_generichash_state* state, unsigned char* digest, size_t size);

int __wrap_EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine)
{
    return broken("libcrypto-start") ? 0 : __real_EVP_DigestInit_ex(context, type, engine);
}

int __wrap_EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size)
{
    const int result = __real_EVP_DigestFinal_ex(context, digest, size);
    if (result == 1 && broken("libcrypto-digest"))
        digest[0] ^= 1;
    return result;
}

int __wrap_crypto_generichash_init(crypto_generichash_state* state, const unsigned char* key, size_t key_size,
                                   size_t size)
{
    return broken("libsodium-start") ? -1 : __real_crypto_generichash_init(state, key, key_size, size);
}

int __wrap_crypto_generichash_final(crypto_generichash_state* state, unsigned char* digest, size_t size)
{
    const int result = __real_crypto_generichash_final(state, digest, size);
    if (result == 0 && broken("libsodium-digest"))
        digest[0] ^= 1;
    return result;
}

} // extern "C"

int main(int argc, char** argv)
{
    using namespace corvane;
    if (argc != 2)
        return 64;
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const Blake2bCode chosen = fastest_blake2b_code();
    Blake2b512 hash;
    hash.update(std::as_bytes(std::span(bytes)));
    const auto digest = hash.finish();
    std::printf("%s ", chosen == Blake2bCode::libsodium ? "libsodium" : "libcrypto");
    if (!digest) {
        std::puts("failed");
        return 1;
    }
    for (const std::byte b : *digest)
        std::printf("%02x", std::to_integer<unsigned>(b));
    std::puts("");
    return 0;
}
