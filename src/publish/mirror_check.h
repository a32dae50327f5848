#pragma once

#include <chrono>
#include <cstdio>

#include "core/setup_error.h"
#include "publish/check_report.h"

namespace corvane {

enum class MirrorVerdict {
    sound,     // every build-list source named the same build, and it verified
    findings,  // a source failed or named another build, a step was cut short, a verified
               // certificate chain ends soon or an address of a host failed, or the chosen
               // build did not verify
};

// What players' installers built alongside would get from the live mirrors, found out the
// installer's own way and written to `report`, one line per step as it ends, with its time:
// each build-list source in the installer's order (its build, or the installer's failure
// text for it), their comparison, then for the build the installer would choose (the first
// source that named one) the size probe and the way it leads to, the download made that way
// and the signature check, and last one verdict line.
//
// Certificates: after each step, a line on the chain that each new connection of the step
// verified (judge_chain), one for each host, address and first-ending certificate. A host
// that the check reached at one of its own addresses, not through a proxy, is reached at
// every other address its name resolves to (host_addresses, by the deadline), with the
// request that first met it ending at the response head (HttpClient::reach_at), and those
// chains are judged too; an address that fails is a finding ("Сертификат {host}, {address}:
// {failure}"), and so is a name that does not resolve ("Адреса {host}: не получены —
// {why}"). A name whose answer leaves out the connection's own address is asked once more;
// when neither answer names it, the addresses not reached are a finding too ("Адреса
// {host}: не проверены {addresses} — адреса соединения {address} среди них нет"). Through a
// proxy, what the proxy reached is judged.
//
// Every request ends by the deadline, counted from the call, and one that stays below the
// speed floor for the floor's time is cut: the step it belongs to is a finding that names its
// address and the rule, the check makes no request after it, and each later step says it was
// not run. The signature check of a download that came in time runs to its end.
//
// Nothing is installed and no lock is taken; the download goes into a private working folder
// in the temporary folder (WorkDir::create_temporary), removed at the end or on an interrupt,
// and nothing else is written. Fails, before the report starts, only when that folder, the
// network client or a stream for the installer's own status lines cannot be made.
//
// Each step ends in one record (CheckRecord) of what it asked, what it found and its time,
// and the report is made from the records alone, as text lines or as the JSON document
// (ReportFormat::json), indented by two spaces:
//   {"lines": [LINE, …], "findings": N, "verdict": "sound" | "findings", "exit_status": 0 | 1}
// where each LINE is one line of the text report, in order, as an object with "text" (the
// line), "step" ("start", "source", "comparison", "probe", "download", "signature",
// "certificate", "addresses" or "verdict"), "outcome" ("ok", "finding", "cut" or "not_run";
// a cut is a finding too) and the step's own members: see the README.
[[nodiscard]] Result<MirrorVerdict> check_mirrors(std::FILE* report, const CheckRules& rules,
                                                  ReportFormat format = ReportFormat::text);

} // namespace corvane
