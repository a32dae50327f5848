#pragma once

#include <curl/curl.h>

// The compiled-in roots for a libcurl without the blob options (older than 7.77): one
// OpenSSL certificate store, parsed once per process and shared by every TLS context that is
// given it. Thread-safe.
namespace corvane {

// Whether the compiled-in roots hold at least one certificate; parses them on the first call.
[[nodiscard]] bool compiled_roots_ready();

// As CURLOPT_SSL_CTX_FUNCTION: makes the compiled-in roots the whole trust of the OpenSSL
// TLS context libcurl is about to use, for a server and for a proxy reached over https
// alike (libcurl calls it for both), in place of the store libcurl set up, so that nothing
// it may have loaded there (its built-in bundle path, OpenSSL's default paths and their
// SSL_CERT_FILE and SSL_CERT_DIR) is trusted. CURLE_SSL_CACERT_BADFILE when the roots did
// not parse.
CURLcode trust_only_compiled_roots(CURL* easy, void* ssl_ctx, void* unused) noexcept;

} // namespace corvane
