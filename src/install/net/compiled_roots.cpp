#include "install/net/compiled_roots.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <memory>

#include "core/build_settings.h"

namespace corvane {

namespace {

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct InfoStackDeleter {
    void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

// As libcurl reads a CA blob: every certificate of the PEM text, and the store flags it sets
// on the store of each context (issuers from the store before those the server sent; a
// certificate of the store is an anchor even when it is not self-signed).
Store parse_roots()
{
    const std::string_view pem = build_settings::ca_bundle_pem;
    if (pem.size() > INT_MAX)
        return nullptr;
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Store store(X509_STORE_new());
    if (!bio || !store)
        return nullptr;
    const std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
    if (!infos)
        return nullptr;
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        X509* certificate = sk_X509_INFO_value(infos.get(), i)->x509;
        if (certificate == nullptr)
            continue;
        if (X509_STORE_add_cert(store.get(), certificate) != 1)
            return nullptr;
        ++added;
    }
    if (added == 0
        || X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) != 1)
        return nullptr;
    return store;
}

X509_STORE* compiled_roots()
{
    static const Store store = parse_roots();
    return store.get();
}

} // namespace

bool compiled_roots_ready() { return compiled_roots() != nullptr; }

CURLcode trust_only_compiled_roots(CURL*, void* ssl_ctx, void*) noexcept
{
    X509_STORE* roots = compiled_roots();
    if (roots == nullptr)
        return CURLE_SSL_CACERT_BADFILE;
    // The context takes a reference of its own and drops the store it had.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), roots);
    return CURLE_OK;
}

} // namespace corvane
