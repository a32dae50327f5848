#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "install/net/verified_chain.h"

namespace corvane {

// A certificate that ends within this time breaks every install from then on, and players'
// installers, which trust only the compiled-in roots, have no way around it: a root of
// those that ends does so for every server whose chain it anchors.
inline constexpr std::chrono::days expiry_warning {14};

struct ChainJudgement {
    enum class Outcome {
        valid,       // its first-ending certificate ends later than expiry_warning from now
        ends_soon,   // within that time
        ended,       // already
        no_chain,    // no chain was verified
        unreadable,  // a date of the chain could not be read
    };

    Outcome outcome;
    // The certificate that decided: the one of the chain that ends first, the one nearer the
    // server's own when two end together; none without a chain or a date.
    std::optional<ChainCertificate> first_ending;
    std::int64_t days_left = 0;  // rounded up, for valid and ends_soon

    [[nodiscard]] bool finding() const { return outcome != Outcome::valid; }
};

// "127.0.0.2" for a connection made at that address of the host, "через прокси
// 127.0.0.1:3128" for one a proxy made.
[[nodiscard]] std::string route_text(const ConnectionRoute& route);

// The judgement of the chain that one connection verified, as of `now`.
[[nodiscard]] ChainJudgement judge_chain(const VerifiedChain& chain, std::chrono::system_clock::time_point now);

} // namespace corvane
