#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "install/net/transfer_watch.h"
#include "install/net/verified_chain.h"

namespace corvane {

// A watch that keeps the first cut and the verified chain of every connection the client
// made, in the order they were made. Each connection of a watched client has one: such a
// client resumes no TLS session (CurlSession::configure), so that no connection trusts an
// earlier one's session instead of verifying what its own server presents.
//
// Kept in a library of its own (corvane_net_watch), the only part of the client that needs
// libssl: the installer watches nothing and goes without it.
class ConnectionWatch final : public TransferWatch {
public:
    void note_cut(CutRule rule) override;
    [[nodiscard]] std::optional<CutRule> cut() const override;
    void note_connection(const url::Url& url, const ConnectionRoute& route, void* tls) override;

    [[nodiscard]] std::vector<VerifiedChain> chains() const;

private:
    mutable std::mutex mutex_;
    std::optional<CutRule> cut_;
    std::vector<VerifiedChain> chains_;
};

} // namespace corvane
