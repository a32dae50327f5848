#include "publish/certificate_expiry.h"

#include <algorithm>

#include "core/text_format.h"
#include "publish/report_figures.h"

namespace corvane {

std::string route_text(const ConnectionRoute& route)
{
    return route.through_proxy ? "через прокси " + route.address : route.address;
}

ChainJudgement judge_chain(const VerifiedChain& chain, std::chrono::system_clock::time_point now)
{
    using Outcome = ChainJudgement::Outcome;
    const std::string name = format_text("Сертификат {}, {}: ", {chain.host, route_text(chain.route)});
    if (chain.certificates.empty())
        return {Outcome::unreadable, std::nullopt, 0, name + "проверенной цепочки нет"};
    // A date not read could be the one that ends first.
    if (std::ranges::any_of(chain.certificates, [](const ChainCertificate& one) { return !one.not_after; }))
        return {Outcome::unreadable, std::nullopt, 0, name + "срок действия не прочитан"};
    const ChainCertificate& first = *std::ranges::min_element(
        chain.certificates, {}, [](const ChainCertificate& one) { return *one.not_after; });
    const std::string date = date_text(*first.not_after);
    const std::chrono::system_clock::duration left = *first.not_after - now;
    if (left <= std::chrono::system_clock::duration::zero())
        return {Outcome::ended, first, 0, format_text("{}{} — истёк {}", {name, first.subject, date})};
    const std::int64_t days = std::chrono::ceil<std::chrono::days>(left).count();
    if (left <= expiry_warning)
        return {Outcome::ends_soon, first, days,
                format_text("{}{} — истекает {}, через {} дн.", {name, first.subject, date, std::to_string(days)})};
    return {Outcome::valid, first, days,
            format_text("{}{} — действует до {}, ещё {} дн.", {name, first.subject, date, std::to_string(days)})};
}

} // namespace corvane
