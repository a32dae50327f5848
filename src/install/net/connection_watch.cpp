#include "install/net/connection_watch.h"

#include <openssl/ssl.h>

namespace corvane {

void ConnectionWatch::note_cut(CutRule rule)
{
    const std::lock_guard guard(mutex_);
    if (!cut_)
        cut_ = rule;
}

std::optional<CutRule> ConnectionWatch::cut() const
{
    const std::lock_guard guard(mutex_);
    return cut_;
}

void ConnectionWatch::note_connection(const url::Url& url, const ConnectionRoute& route, void* tls)
{
    // The chain as verified, from the server's certificate to the trust anchor; what the
    // server sent beside it (SSL_get_peer_cert_chain) does not count.
    VerifiedChain chain {url.href(), url.host() ? url.host()->serialized : std::string(), route,
                         read_chain_certificates(SSL_get0_verified_chain(static_cast<const SSL*>(tls)))};
    const std::lock_guard guard(mutex_);
    chains_.push_back(std::move(chain));
}

std::vector<VerifiedChain> ConnectionWatch::chains() const
{
    const std::lock_guard guard(mutex_);
    return chains_;
}

} // namespace corvane
