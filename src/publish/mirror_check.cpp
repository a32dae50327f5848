#include "publish/mirror_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_text.h"
#include "core/status_console.h"
#include "core/system_error_text.h"
#include "core/text_format.h"
#include "core/work_dir.h"
#include "install/build_list/build_list.h"
#include "install/download/installer_download.h"
#include "install/net/connection_watch.h"
#include "install/net/host_addresses.h"
#include "install/net/http_client.h"
#include "install/verify/signature_check.h"
#include "platform/posix/file_ops.h"
#include "platform/text/utf8.h"
#include "publish/certificate_expiry.h"
#include "publish/discarding_stream.h"
#include "publish/report_figures.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = CheckRecord::Outcome;

class Stopwatch {
public:
    [[nodiscard]] std::chrono::nanoseconds elapsed() const { return Clock::now() - started_; }

private:
    Clock::time_point started_ = Clock::now();
};

struct SourceAnswer {
    std::string address;
    Result<BuildEntry> entry;
};

// The installer's client under the check's rules, and its watch, which tells whether a rule
// has cut a transfer short and which chains the connections verified.
struct CheckNetwork {
    const HttpClient& client;
    const ConnectionWatch& watch;
    Clock::time_point deadline;  // the client's, for the check's own name lookups
    std::size_t chains_reported = 0;
    std::set<std::string> shown {};               // host, route and deciding certificate of each line
    std::set<std::string> every_address_tried {};  // hosts reached at each of their addresses
};

// One record on each chain verified since the last call whose host, route and deciding
// certificate no record has shown yet.
void report_chains(CheckReport& report, CheckNetwork& network)
{
    const std::vector<VerifiedChain> chains = network.watch.chains();
    for (; network.chains_reported < chains.size(); ++network.chains_reported) {
        const VerifiedChain& chain = chains[network.chains_reported];
        const ChainJudgement judged = judge_chain(chain, std::chrono::system_clock::now());
        const std::string seen = chain.host + '\n' + route_text(chain.route) + '\n'
                                 + (judged.first_ending ? judged.first_ending->subject + '\n'
                                                              + timestamp_text(*judged.first_ending->not_after)
                                                        : std::to_string(static_cast<int>(judged.outcome)));
        if (network.shown.insert(seen).second)
            report.add({judged.finding() ? Outcome::finding : Outcome::ok, std::nullopt,
                        CertificateRecord {chain.host, chain.route, judged}});
    }
}

// The addresses `host` resolves to. A name server that rotates its answers, or answers by
// where it is asked from, may leave out the address the connection `first` went to: the
// name is then asked once more, and every address either answer names is owed.
std::expected<std::vector<std::string>, HostLookupFailure> owed_addresses(const CheckNetwork& network,
                                                                         const VerifiedChain& first)
{
    auto addresses = host_addresses(first.host, network.deadline);
    if (!addresses || std::ranges::find(*addresses, first.route.address) != addresses->end())
        return addresses;
    auto again = host_addresses(first.host, network.deadline);
    if (!again)
        return again;
    for (std::string& address : *again) {
        if (std::ranges::find(*addresses, address) == addresses->end())
            addresses->push_back(std::move(address));
    }
    return addresses;
}

// `first`'s host at each of the addresses its name resolves to that no connection has
// reached yet, each with the request of `first`; then the records on their chains.
void reach_every_address(CheckReport& report, CheckNetwork& network, const VerifiedChain& first)
{
    const std::string& host = first.host;
    const auto addresses = owed_addresses(network, first);
    if (!addresses) {
        if (addresses.error().kind == HostLookupFailure::Kind::timed_out)
            report.add({Outcome::finding, std::nullopt, AddressesRecord {host, CutRule::deadline}});
        else
            report.add({Outcome::finding, std::nullopt, AddressesRecord {host, addresses.error().description}});
        return;
    }
    const std::vector<VerifiedChain> known = network.watch.chains();
    std::vector<std::string> unreached;
    for (const std::string& address : *addresses) {
        if (std::ranges::none_of(known, [&](const VerifiedChain& chain) {
                return chain.host == host && chain.route == ConnectionRoute {address, false};
            }))
            unreached.push_back(address);
    }
    // The connection went where the name does not lead, as through a SOCKS proxy: reaching
    // the name's addresses from here would judge servers the connection did not meet, so
    // they are named as not checked instead.
    if (std::ranges::find(*addresses, first.route.address) == addresses->end()) {
        if (!unreached.empty())
            report.add({Outcome::finding, std::nullopt,
                        AddressesRecord {host, AddressesRecord::NotChecked {first.route.address, unreached}}});
        return;
    }
    for (const std::string& address : unreached) {
        const Stopwatch stopwatch;
        const Result<void> reached = network.client.reach_at(first.url, address);
        if (const std::optional<CutRule> cut = network.watch.cut()) {
            report.add({Outcome::cut, stopwatch.elapsed(), CertificateRecord {host, {address, false}, *cut}});
            break;
        }
        if (!reached)
            report.add({Outcome::finding, stopwatch.elapsed(),
                        CertificateRecord {host, {address, false}, reached.error().message}});
    }
    report_chains(report, network);
}

// Ends a step: the records on the chains its connections verified, and every address of
// each host it was first to reach at one of the host's own addresses.
void report_connections(CheckReport& report, CheckNetwork& network)
{
    report_chains(report, network);
    for (const VerifiedChain& chain : network.watch.chains()) {
        if (network.watch.cut())
            return;
        if (!chain.route.through_proxy && !chain.certificates.empty()
            && network.every_address_tried.insert(chain.host).second)
            reach_every_address(report, network, chain);
    }
}

// The steps after the sources, in order.
enum class Step { comparison, probe, download, signature };

// Ends the check after a cut: the records on the chains the cut step met, and one for each
// step from `next` on, saying that it was not run.
void report_cut(CheckReport& report, CheckNetwork& network, Step next)
{
    report_chains(report, network);
    const CheckRecord later[] = {
        {Outcome::not_run, std::nullopt, ComparisonRecord {NotRun {}}},
        {Outcome::not_run, std::nullopt, ProbeRecord {{}, NotRun {}}},
        {Outcome::not_run, std::nullopt, DownloadRecord {{}, NotRun {}}},
        {Outcome::not_run, std::nullopt, SignatureRecord {NotRun {}}},
    };
    for (std::size_t at = static_cast<std::size_t>(next); at < std::size(later); ++at)
        report.add(later[at]);
}

// The sources the check asked, each with its answer; those after a cut are not asked.
std::vector<SourceAnswer> read_sources(CheckReport& report, CheckNetwork& network)
{
    std::vector<SourceAnswer> answers;
    for (std::string& address : BuildList::source_addresses()) {
        if (network.watch.cut()) {
            report.add({Outcome::not_run, std::nullopt, SourceRecord {address, NotRun {}}});
            continue;
        }
        const Stopwatch stopwatch;
        Result<BuildEntry> entry = BuildList::read_source(network.client, address);
        if (const std::optional<CutRule> cut = network.watch.cut())
            report.add({Outcome::cut, stopwatch.elapsed(), SourceRecord {address, *cut}});
        else if (entry)
            report.add({Outcome::ok, stopwatch.elapsed(), SourceRecord {address, *entry}});
        else
            report.add({Outcome::finding, stopwatch.elapsed(), SourceRecord {address, entry.error().message}});
        report_connections(report, network);
        answers.push_back({std::move(address), std::move(entry)});
    }
    return answers;
}

// How `named` differs from `chosen`, text by text; nothing when it names the same build.
std::optional<BuildDifference> difference(const BuildEntry& named, const BuildEntry& chosen)
{
    BuildDifference found;
    if (named.version != chosen.version)
        found.version = {named.version, chosen.version};
    if (named.url != chosen.url)
        found.url = {named.url, chosen.url};
    if (named.signature != chosen.signature) {
        const auto differs_at = static_cast<std::size_t>(
            std::ranges::mismatch(named.signature, chosen.signature).in1 - named.signature.begin());
        found.signature_from = code_point_count(std::string_view(named.signature).substr(0, differs_at)) + 1;
    }
    if (!found.version && !found.url && !found.signature_from)
        return std::nullopt;
    return found;
}

// Holds every source that named a build against the first one, which the installer would
// choose, and returns that one; nothing when no source named a build.
std::optional<BuildEntry> compare_sources(CheckReport& report, const std::vector<SourceAnswer>& answers)
{
    const BuildEntry* chosen = nullptr;
    bool all_named = true;
    bool all_agree = true;
    for (const SourceAnswer& answer : answers) {
        if (!answer.entry) {
            all_named = false;
            continue;
        }
        if (chosen == nullptr) {
            chosen = &*answer.entry;
            continue;
        }
        if (std::optional<BuildDifference> differs = difference(*answer.entry, *chosen)) {
            all_agree = false;
            report.add({Outcome::finding, std::nullopt,
                        ComparisonRecord {ComparisonRecord::Differs {answer.address, std::move(*differs)}}});
        }
    }
    if (chosen == nullptr) {
        report.add({Outcome::ok, std::nullopt, ComparisonRecord {ComparisonRecord::NoneNamed {}}});
        return std::nullopt;
    }
    if (all_agree)
        report.add({Outcome::ok, std::nullopt, ComparisonRecord {ComparisonRecord::Agree {all_named}}});
    return *chosen;
}

// The download and the signature check of the chosen build, as the installer makes them.
void fetch_and_verify(CheckReport& report, StatusConsole& quiet, CheckNetwork& network, const BuildEntry& build,
                      const std::filesystem::path& work_dir)
{
    const Stopwatch probing;
    const SizeProbe probe = probe_size(network.client, build.url);
    if (const std::optional<CutRule> cut = network.watch.cut()) {
        report.add({Outcome::cut, probing.elapsed(), ProbeRecord {build.url, *cut}});
        report_cut(report, network, Step::download);
        return;
    }
    const bool in_parts = InstallerDownload::goes_in_parts(probe);
    report.add({Outcome::ok, probing.elapsed(), ProbeRecord {build.url, ProbeRecord::Probed {probe, in_parts}}});
    report_connections(report, network);

    const Stopwatch downloading;
    const Result<DownloadedInstaller> downloaded =
        InstallerDownload::fetch(quiet, network.client, build, probe, work_dir);
    const std::chrono::nanoseconds download_time = downloading.elapsed();
    if (const std::optional<CutRule> cut = network.watch.cut()) {
        report.add({Outcome::cut, download_time, DownloadRecord {build.url, *cut}});
        report_cut(report, network, Step::signature);
        return;
    }
    if (!downloaded) {
        report.add({Outcome::finding, download_time, DownloadRecord {build.url, downloaded.error().message}});
        report_connections(report, network);
        return;
    }
    const auto info = status_of(downloaded->file);
    if (!info) {
        report.add({Outcome::finding, download_time,
                    DownloadRecord {build.url, format_text("не прочитать {}: {}", {path_text(downloaded->file),
                                                                                   system_error_text(info.error())})}});
        report_connections(report, network);
        return;
    }
    const std::optional<std::string> parts_failure =
        downloaded->parallel_failure ? std::optional(downloaded->parallel_failure->text) : std::nullopt;
    report.add({Outcome::ok, download_time,
                DownloadRecord {build.url, DownloadRecord::Downloaded {in_parts, parts_failure,
                                                                       static_cast<std::uint64_t>(info->st_size)}}});
    report_connections(report, network);

    const Stopwatch checking;
    const Result<CheckedInstaller> checked = SignatureCheck::run(quiet, build.signature, downloaded->file);
    if (checked)
        report.add({Outcome::ok, checking.elapsed(), SignatureRecord {std::uint64_t {checked->length}}});
    else
        report.add({Outcome::finding, checking.elapsed(), SignatureRecord {checked.error().message}});
}

} // namespace

Result<MirrorVerdict> check_mirrors(std::FILE* out, const CheckRules& rules, ReportFormat format)
{
    const Stopwatch whole_check;
    const Clock::time_point deadline = Clock::now() + rules.deadline;
    // The client goes before the working folder, as in the installer's pipeline.
    const WorkDir work_dir = TRY(WorkDir::create_temporary());
    const auto watch = std::make_shared<ConnectionWatch>();
    const HttpClient client =
        TRY(HttpClient::create(HttpLimits {.deadline = deadline, .speed_floor = rules.speed_floor}, watch));
    CheckNetwork network {client, *watch, deadline};
    // The installer's stages announce themselves and draw progress; the report says more.
    const DiscardingStream nowhere = TRY(DiscardingStream::open());
    StatusConsole quiet(nowhere.get());

    CheckReport report(out, format, rules);
    report.add({Outcome::ok, std::nullopt, StartRecord {}});
    const std::vector<SourceAnswer> answers = read_sources(report, network);
    std::optional<BuildEntry> chosen;
    if (watch->cut())
        report_cut(report, network, Step::comparison);
    else
        chosen = compare_sources(report, answers);
    if (chosen)
        fetch_and_verify(report, quiet, network, *chosen, work_dir.path());

    const MirrorVerdict verdict = chosen && report.findings() == 0 ? MirrorVerdict::sound : MirrorVerdict::findings;
    report.add({Outcome::ok, whole_check.elapsed(),
                VerdictRecord {verdict == MirrorVerdict::sound ? std::optional(chosen->version) : std::nullopt,
                               report.findings()}});
    report.end(verdict == MirrorVerdict::sound);
    return verdict;
}

} // namespace corvane
