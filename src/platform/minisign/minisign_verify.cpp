/*
 * Accepts a signature only when the key id and two Ed25519 checks under the same key all agree;
 * the second check ties the trusted comment to the first signature.
 */
#include "platform/minisign/minisign_verify.h"

#include <string>

#include "platform/minisign/blake2b.h"
#include "platform/minisign/ed25519.h"

namespace corvane {

bool verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::byte> signed_message)
{
    if (signature.key_id != key.key_id)
        return false;
    if (!signature.prehashed && signed_message.size() == std::tuple_size_v<Blake2b512Digest>)
        return false;
    if (!ed25519_verify(key.key, signed_message, signature.signature))
        return false;

    // Built with an explicit length, since signature bytes may include zeros that would end a C
    // string early.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    return ed25519_verify(key.key, std::as_bytes(std::span(global_message)), signature.global_signature);
}

} // namespace corvane
