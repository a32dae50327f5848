#include "platform/minisign/blake2b.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace corvane {

void Blake2b512::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Blake2b512::Blake2b512() : context_(EVP_MD_CTX_new())
{
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_blake2b512(), nullptr) != 1)
        drop();
}

void Blake2b512::drop()
{
    context_.reset();
    ERR_clear_error();
}

void Blake2b512::update(std::span<const std::byte> bytes)
{
    if (context_ && !bytes.empty() && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
        drop();
}

std::optional<Blake2b512Digest> Blake2b512::finish()
{
    if (!context_)
        return std::nullopt;
    Blake2b512Digest digest {};
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) == 1
                   && length == digest.size();
    drop();
    if (!done)
        return std::nullopt;
    return digest;
}

} // namespace corvane
