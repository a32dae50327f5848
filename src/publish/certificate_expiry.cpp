#include "publish/certificate_expiry.h"

#include <algorithm>

#include "core/fill_in.h"
#include "publish/report_figures.h"

namespace corvane {

ExpiryLine certificate_expiry_line(const ServedChain& chain, std::chrono::system_clock::time_point now)
{
    // A date not read could be the one that ends first.
    if (std::ranges::any_of(chain.expiries, [](const auto& expiry) { return !expiry; }))
        return {fill_in("Сертификат {}: срок действия не прочитан", {chain.host}), true};
    const auto first = std::ranges::min_element(chain.expiries);
    const std::chrono::sys_seconds ends = **first;
    const std::string name =
        first == chain.expiries.begin()
            ? "Сертификат " + chain.host
            : fill_in("Сертификат {} ({}-й в цепочке)",
                      {chain.host, std::to_string(first - chain.expiries.begin() + 1)});
    const std::string date = date_text(ends);
    const std::chrono::system_clock::duration left = ends - now;
    if (left <= std::chrono::system_clock::duration::zero())
        return {fill_in("{}: истёк {}", {name, date}), true};
    const std::string days = std::to_string(std::chrono::ceil<std::chrono::days>(left).count());
    if (left <= expiry_warning)
        return {fill_in("{}: истекает {}, через {} дн.", {name, date, days}), true};
    return {fill_in("{}: действует до {}, ещё {} дн.", {name, date, days}), false};
}

} // namespace corvane
