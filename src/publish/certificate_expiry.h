#pragma once

#include <chrono>
#include <string>

#include "install/net/served_chain.h"

namespace corvane {

// A served certificate that ends within this time breaks every install from then on, and
// players' installers, which trust only the compiled-in roots, have no way around it.
inline constexpr std::chrono::days expiry_warning {14};

struct ExpiryLine {
    std::string text;
    bool finding;
};

// The report's line on the chain a host served, as of `now`, about the certificate of the
// chain that ends first, named "Сертификат {host}" when it is the host's own and "Сертификат
// {host} ({k}-й в цепочке)" otherwise; {date} as date_text shows it, {n} the days left
// rounded up:
//   "{name}: действует до {date}, ещё {n} дн." when it ends later than expiry_warning from now;
//   "{name}: истекает {date}, через {n} дн." (a finding) when it ends within that time;
//   "{name}: истёк {date}" (a finding) when it has ended;
//   "Сертификат {host}: срок действия не прочитан" (a finding) when a date could not be read.
[[nodiscard]] ExpiryLine certificate_expiry_line(const ServedChain& chain, std::chrono::system_clock::time_point now);

} // namespace corvane
