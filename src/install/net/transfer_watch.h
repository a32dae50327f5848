#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "install/net/served_chain.h"

namespace corvane {

// Which of the client's own limits (HttpLimits) cut a transfer short.
enum class CutRule {
    deadline,     // still running at the deadline, or started after it
    speed_floor,  // below the speed floor for the floor's whole time
};

// What a client's transfers showed beyond their outcomes, for the maker's mirror check: the
// first transfer that the client's deadline or speed floor cut, and the chain each host
// served in the first full TLS handshake with it. Safe to use from several threads at once.
class TransferWatch {
public:
    // Keeps the first cut only: the later ones follow from it.
    void note_cut(CutRule rule);
    // Keeps the first chain with certificates of each host.
    void note_chain(ServedChain chain);

    [[nodiscard]] std::optional<CutRule> cut() const;
    // In the order they were first served.
    [[nodiscard]] std::vector<ServedChain> chains() const;

private:
    mutable std::mutex mutex_;
    std::optional<CutRule> cut_;
    std::vector<ServedChain> chains_;
};

} // namespace corvane
