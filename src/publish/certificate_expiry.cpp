/*
 * Words a connection's route and judges a verified chain by the certificate that ends first, with
 * empty chains and unread dates settled before any date is compared.
 */
#include "publish/certificate_expiry.h"

#include <algorithm>

namespace corvane {

std::string route_text(const ConnectionRoute& route)
{
    return route.through_proxy ? "через прокси " + route.address : route.address;
}

ChainJudgement judge_chain(const VerifiedChain& chain, std::chrono::system_clock::time_point now)
{
    using Outcome = ChainJudgement::Outcome;
    if (chain.certificates.empty())
        return {Outcome::no_chain, std::nullopt, 0};
    // A date not read could be the one that ends first.
    if (std::ranges::any_of(chain.certificates, [](const ChainCertificate& one) { return !one.not_after; }))
        return {Outcome::unreadable, std::nullopt, 0};
    const ChainCertificate& first = *std::ranges::min_element(
        chain.certificates, {}, [](const ChainCertificate& one) { return *one.not_after; });
    const std::chrono::system_clock::duration left = *first.not_after - now;
    if (left <= std::chrono::system_clock::duration::zero())
        return {Outcome::ended, first, 0};
    // Only the count is rounded; the warning compares the exact time left. With 14 days and one
    // hour left the outcome is valid with 15 days, with exactly 14 days it is ends_soon.
    const std::int64_t days = std::chrono::ceil<std::chrono::days>(left).count();
    return {left <= expiry_warning ? Outcome::ends_soon : Outcome::valid, first, days};
}

} // namespace corvane
