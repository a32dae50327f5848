#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "install/net/transfer_watch.h"

struct stack_st_X509;

namespace corvane {

struct ChainCertificate {
    // Its subject as RFC 2253 writes it ("CN=storage.corvane.net,O=…"), UTF-8 left as it is.
    std::string subject;
    // Its end of validity (notAfter); nothing when it could not be read.
    std::optional<std::chrono::sys_seconds> not_after;

    bool operator==(const ChainCertificate&) const = default;
};

// The certificate chain that OpenSSL verified for one connection of the client, from the
// server's own certificate to the trust anchor it ends at, a root of the client's
// compiled-in roots: what the client trusted, whatever else the server sent. Without
// certificates when the connection verified none.
struct VerifiedChain {
    std::string url;   // the address the connection was made for
    std::string host;  // that address's host
    ConnectionRoute route;
    std::vector<ChainCertificate> certificates;
};

// The certificates of a chain as OpenSSL holds it (STACK_OF(X509)), in its order; none for
// a null chain.
[[nodiscard]] std::vector<ChainCertificate> read_chain_certificates(const stack_st_X509* chain);

} // namespace corvane
