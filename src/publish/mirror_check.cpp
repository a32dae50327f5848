#include "publish/mirror_check.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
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
#include "install/download/download_numbers.h"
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
using nlohmann::json;
using Outcome = CheckReport::Outcome;

class Stopwatch {
public:
    [[nodiscard]] std::chrono::nanoseconds elapsed() const { return Clock::now() - started_; }
    [[nodiscard]] std::string elapsed_text() const { return duration_text(elapsed()); }
    [[nodiscard]] double seconds() const { return std::chrono::duration<double>(elapsed()).count(); }

private:
    Clock::time_point started_ = Clock::now();
};

double seconds_of(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

struct SourceAnswer {
    std::string address;
    Result<BuildEntry> entry;
};

// The installer's client under the check's rules, and its watch, which tells whether a rule
// has cut a transfer short and which chains the connections verified.
struct CheckNetwork {
    const HttpClient& client;
    const ConnectionWatch& watch;
    const CheckRules& rules;
    Clock::time_point deadline;
    std::size_t chains_reported = 0;
    std::set<std::string> shown {};               // host, route and deciding certificate of each line
    std::set<std::string> every_address_tried {};  // hosts reached at each of their addresses
};

// What a step cut short and every step after it say about the check.
constexpr std::string_view cut_short = "проверка прервана";

std::string rule_text(CutRule rule, const CheckRules& rules)
{
    if (rule == CutRule::deadline)
        return format_text("срок проверки {} с истёк", {std::to_string(rules.deadline.count())});
    return format_text("медленнее {} байт/с {} с подряд", {std::to_string(rules.speed_floor.bytes_per_second),
                                                        std::to_string(rules.speed_floor.time.count())});
}

std::string_view rule_name(CutRule rule) { return rule == CutRule::deadline ? "deadline" : "speed_floor"; }

// One line on each chain verified since the last call whose host, route and deciding
// certificate no line has shown yet.
void report_chains(CheckReport& report, CheckNetwork& network)
{
    const std::vector<VerifiedChain> chains = network.watch.chains();
    for (; network.chains_reported < chains.size(); ++network.chains_reported) {
        const VerifiedChain& chain = chains[network.chains_reported];
        const ChainJudgement judged = judge_chain(chain, std::chrono::system_clock::now());
        const std::string seen = chain.host + '\n' + route_text(chain.route) + '\n'
                                 + (judged.first_ending ? judged.first_ending->subject + '\n'
                                                              + timestamp_text(*judged.first_ending->not_after)
                                                        : judged.text);
        if (!network.shown.insert(seen).second)
            continue;
        json fields = {{"host", chain.host},
                       {"address", chain.route.through_proxy ? json(nullptr) : json(chain.route.address)},
                       {"proxy", chain.route.through_proxy ? json(chain.route.address) : json(nullptr)}};
        if (judged.first_ending) {
            fields["subject"] = judged.first_ending->subject;
            fields["not_after"] = timestamp_text(*judged.first_ending->not_after);
            fields["days_left"] = judged.days_left;
        }
        report.add(judged.text, judged.finding() ? Outcome::finding : Outcome::ok,
                   CheckReport::step("certificate", fields));
    }
}

// `first`'s host at each of the addresses its name resolves to that no connection has
// reached yet, each with the request of `first`; then the lines on their chains.
void reach_every_address(CheckReport& report, CheckNetwork& network, const VerifiedChain& first)
{
    const std::string& host = first.host;
    const auto addresses = host_addresses(host, network.deadline);
    if (!addresses) {
        const std::string why = addresses.error().kind == HostLookupFailure::Kind::timed_out
                                    ? rule_text(CutRule::deadline, network.rules)
                                    : addresses.error().description;
        report.add(format_text("Адреса {}: не получены — {}", {host, why}), Outcome::finding,
                   CheckReport::step("addresses", {{"host", host}, {"message", why}}));
        return;
    }
    // An address of the connection that is none of the host's: something between, such as
    // a SOCKS proxy, made it, and no other address is the check's to reach.
    if (std::ranges::find(*addresses, first.route.address) == addresses->end())
        return;
    const std::vector<VerifiedChain> known = network.watch.chains();
    for (const std::string& address : *addresses) {
        if (std::ranges::any_of(known, [&](const VerifiedChain& chain) {
                return chain.host == host && chain.route == ConnectionRoute {address, false};
            }))
            continue;
        const Stopwatch stopwatch;
        const Result<void> reached = network.client.reach_at(first.url, address);
        const json fields = {
            {"host", host}, {"address", address}, {"proxy", nullptr}, {"seconds", stopwatch.seconds()}};
        if (const std::optional<CutRule> cut = network.watch.cut()) {
            json cut_fields = fields;
            cut_fields["rule"] = rule_name(*cut);
            report.add(format_text("Сертификат {}, {}: прервано — {}", {host, address, rule_text(*cut, network.rules)}),
                       Outcome::cut, CheckReport::step("certificate", cut_fields));
            break;
        }
        if (!reached) {
            json failed = fields;
            failed["message"] = reached.error().message;
            report.add(format_text("Сертификат {}, {}: {}", {host, address, reached.error().message}), Outcome::finding,
                       CheckReport::step("certificate", failed));
        }
    }
    report_chains(report, network);
}

// Ends a step: the lines on the chains its connections verified, and every address of each
// host it was first to reach at one of the host's own addresses.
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

// One line for each step from `first` on, saying that it was not run.
void report_not_run(CheckReport& report, Step first)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> lines = {{
        {"comparison", "Сверка: не проведена — "},
        {"probe", "Проба размера: не проведена — "},
        {"download", "Загрузка: не проведена — "},
        {"signature", "Подпись: не проверена — "},
    }};
    for (std::size_t at = static_cast<std::size_t>(first); at < lines.size(); ++at)
        report.add(std::string(lines[at].second) + std::string(cut_short), Outcome::not_run,
                   CheckReport::step(lines[at].first));
}

// The step `name` ("Проба размера", "Загрузка") of `address` that `cut` ended: its finding,
// the chains it met, and the steps from `next` on, which are not run.
void report_cut_step(CheckReport& report, CheckNetwork& network, CutRule cut, std::string_view name,
                     std::string_view step_name, const std::string& address, std::chrono::nanoseconds elapsed,
                     Step next)
{
    report.add(format_text("{}: {}: прервана — {} ({})",
                           {name, address, rule_text(cut, network.rules), duration_text(elapsed)}),
               Outcome::cut,
               CheckReport::step(step_name,
                                 {{"address", address}, {"rule", rule_name(cut)}, {"seconds", seconds_of(elapsed)}}));
    report_chains(report, network);
    report_not_run(report, next);
}

// The end of a signature text, enough to tell two apart at a glance; they are compared whole.
// A signature is base64, so its bytes are its characters; a cut through anything else shows
// as U+FFFD.
std::string signature_tail(std::string_view signature)
{
    constexpr std::size_t shown = 16;
    if (signature.size() <= shown)
        return std::string(signature);
    return "…" + lossy_utf8(signature.substr(signature.size() - shown));
}

// The sources the check asked, each with its answer; those after a cut are not asked.
std::vector<SourceAnswer> read_sources(CheckReport& report, CheckNetwork& network)
{
    std::vector<SourceAnswer> answers;
    for (std::string& address : BuildList::source_addresses()) {
        if (network.watch.cut()) {
            report.add(format_text("{}: не запрошен — {}", {address, cut_short}), Outcome::not_run,
                       CheckReport::step("source", {{"address", address}}));
            continue;
        }
        const Stopwatch stopwatch;
        Result<BuildEntry> entry = BuildList::read_source(network.client, address);
        json fields = {{"address", address}, {"seconds", stopwatch.seconds()}};
        if (const std::optional<CutRule> cut = network.watch.cut()) {
            fields["rule"] = rule_name(*cut);
            report.add(format_text("{}: прервано — {} ({})", {address, rule_text(*cut, network.rules),
                                                         stopwatch.elapsed_text()}),
                       Outcome::cut, CheckReport::step("source", fields));
        } else if (entry) {
            fields["build"] = {{"version", entry->version}, {"url", entry->url}, {"signature", entry->signature}};
            report.add(format_text("{}: {}, {}, подпись {} ({})", {address, entry->version, entry->url,
                                                              signature_tail(entry->signature),
                                                              stopwatch.elapsed_text()}),
                       Outcome::ok, CheckReport::step("source", fields));
        } else {
            fields["message"] = entry.error().message;
            report.add(format_text("{}: {} ({})", {address, entry.error().message, stopwatch.elapsed_text()}),
                       Outcome::finding, CheckReport::step("source", fields));
        }
        report_connections(report, network);
        answers.push_back({std::move(address), std::move(entry)});
    }
    return answers;
}

// "версия A вместо B", "адрес A вместо B" and "подпись расходится с N-го знака" for each text
// in which `named` differs from `chosen`; empty when it names the same build. The signatures'
// tails stand on the sources' own lines and may well be the same.
std::string differences(const BuildEntry& named, const BuildEntry& chosen)
{
    std::vector<std::string> parts;
    if (named.version != chosen.version)
        parts.push_back(format_text("версия {} вместо {}", {named.version, chosen.version}));
    if (named.url != chosen.url)
        parts.push_back(format_text("адрес {} вместо {}", {named.url, chosen.url}));
    if (named.signature != chosen.signature) {
        const auto differs_at = static_cast<std::size_t>(
            std::ranges::mismatch(named.signature, chosen.signature).in1 - named.signature.begin());
        const std::uint64_t position = code_point_count(std::string_view(named.signature).substr(0, differs_at)) + 1;
        parts.push_back(format_text("подпись расходится с {}-го знака", {std::to_string(position)}));
    }
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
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
        if (const std::string differ = differences(*answer.entry, *chosen); !differ.empty()) {
            all_agree = false;
            report.add(format_text("Сверка: {} называет другую сборку: {}", {answer.address, differ}), Outcome::finding,
                       CheckReport::step("comparison", {{"address", answer.address}}));
        }
    }
    if (chosen == nullptr) {
        report.add("Сверка: ни один список сборок не назвал сборку", Outcome::ok, CheckReport::step("comparison"));
        return std::nullopt;
    }
    if (all_agree)
        report.add(all_named ? "Сверка: все списки называют одну сборку"
                             : "Сверка: ответившие списки называют одну сборку",
                   Outcome::ok, CheckReport::step("comparison"));
    return *chosen;
}

// Which way the download goes after the probe, and why.
std::string way_text(const SizeProbe& probe)
{
    constexpr std::string_view whole = " — скачиваем целиком";
    if (probe) {
        const std::string size = std::to_string(probe->total);
        if (InstallerDownload::goes_in_parts(probe))
            return format_text("{} байт, сервер отдаёт части — скачиваем в {}", {size, parts_text(chunk_count)});
        return format_text("{} байт, меньше {}{}", {size, bound_text(parallel_threshold), whole});
    }
    const std::string& detail = probe.error().detail;
    switch (probe.error().reason) {
    case SizeProbeMiss::Reason::fetch_failed: return format_text("не удалась: {}{}", {detail, whole});
    case SizeProbeMiss::Reason::not_partial:
        return format_text("сервер не отдаёт части: ответ {} вместо 206{}", {detail, whole});
    case SizeProbeMiss::Reason::no_content_range: return format_text("в ответе 206 нет Content-Range{}", {whole});
    case SizeProbeMiss::Reason::no_usable_total:
        // The field's bytes as the server sent them, which need not be UTF-8.
        return format_text("в Content-Range нет размера: {}{}", {lossy_utf8(detail), whole});
    case SizeProbeMiss::Reason::total_out_of_range:
        return format_text("размер {} байт вне пределов от 1 байта до {}{}",
                           {detail, bound_text(installer_size_limit), whole});
    }
    return std::string(whole);
}

// The download and the signature check of the chosen build, as the installer makes them.
void fetch_and_verify(CheckReport& report, StatusConsole& quiet, CheckNetwork& network, const BuildEntry& build,
                      const std::filesystem::path& work_dir)
{
    const Stopwatch probing;
    const SizeProbe probe = probe_size(network.client, build.url);
    if (const std::optional<CutRule> cut = network.watch.cut()) {
        report_cut_step(report, network, *cut, "Проба размера", "probe", build.url, probing.elapsed(), Step::download);
        return;
    }
    const bool in_parts = InstallerDownload::goes_in_parts(probe);
    json probed = {{"address", build.url}, {"seconds", probing.seconds()}, {"way", in_parts ? "parts" : "whole"}};
    if (probe)
        probed["size"] = probe->total;
    report.add(format_text("Проба размера: {} ({})", {way_text(probe), probing.elapsed_text()}), Outcome::ok,
               CheckReport::step("probe", probed));
    report_connections(report, network);

    const Stopwatch downloading;
    const Result<DownloadedInstaller> downloaded =
        InstallerDownload::fetch(quiet, network.client, build, probe, work_dir);
    const std::chrono::nanoseconds download_time = downloading.elapsed();
    if (const std::optional<CutRule> cut = network.watch.cut()) {
        report_cut_step(report, network, *cut, "Загрузка", "download", build.url, download_time, Step::signature);
        return;
    }
    json fields = {{"address", build.url}, {"seconds", seconds_of(download_time)}};
    if (!downloaded) {
        fields["message"] = downloaded.error().message;
        report.add(format_text("Загрузка: {} ({})", {downloaded.error().message, duration_text(download_time)}),
                   Outcome::finding, CheckReport::step("download", fields));
        report_connections(report, network);
        return;
    }
    const auto info = status_of(downloaded->file);
    if (!info) {
        const std::string message =
            format_text("не прочитать {}: {}", {path_text(downloaded->file), system_error_text(info.error())});
        fields["message"] = message;
        report.add("Загрузка: " + message, Outcome::finding, CheckReport::step("download", fields));
        report_connections(report, network);
        return;
    }
    const auto size = static_cast<std::uint64_t>(info->st_size);
    const std::string parts = "в " + parts_text(chunk_count);
    const std::string way = downloaded->parallel_failure
                                ? format_text("{} не удалась: {}; целиком", {parts, downloaded->parallel_failure->text})
                                : in_parts ? parts : "целиком";
    fields["way"] = downloaded->parallel_failure ? "whole after parts" : in_parts ? "parts" : "whole";
    if (downloaded->parallel_failure)
        fields["parts_failure"] = downloaded->parallel_failure->text;
    fields["bytes"] = size;
    fields["bytes_per_second"] = static_cast<double>(size) / std::max(seconds_of(download_time), 1e-9);
    report.add(format_text("Загрузка {}: {} за {}, {}", {way, megabytes_text(size), duration_text(download_time),
                                                     speed_text(size, download_time)}),
               Outcome::ok, CheckReport::step("download", fields));
    report_connections(report, network);

    const Stopwatch checking;
    const Result<CheckedInstaller> checked = SignatureCheck::run(quiet, build.signature, downloaded->file);
    if (!checked) {
        report.add(format_text("Подпись: {} ({})", {checked.error().message, checking.elapsed_text()}),
                   Outcome::finding, CheckReport::step("signature",
                                     {{"seconds", checking.seconds()}, {"message", checked.error().message}}));
        return;
    }
    report.add(format_text("Подпись: сошлась, {} байт ({})",
                           {std::to_string(checked->length), checking.elapsed_text()}),
               Outcome::ok,
               CheckReport::step("signature", {{"seconds", checking.seconds()}, {"bytes", checked->length}}));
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
    CheckNetwork network {client, *watch, rules, deadline};
    // The installer's stages announce themselves and draw progress; the report says more.
    const DiscardingStream nowhere = TRY(DiscardingStream::open());
    StatusConsole quiet(nowhere.get());

    CheckReport report(out, format);
    report.add("Проверяем зеркала…", Outcome::ok, CheckReport::step("start"));
    const std::vector<SourceAnswer> answers = read_sources(report, network);
    std::optional<BuildEntry> chosen;
    if (watch->cut())
        report_not_run(report, Step::comparison);
    else
        chosen = compare_sources(report, answers);
    if (chosen)
        fetch_and_verify(report, quiet, network, *chosen, work_dir.path());

    const MirrorVerdict verdict = chosen && report.findings() == 0 ? MirrorVerdict::sound : MirrorVerdict::findings;
    json fields = {{"seconds", whole_check.seconds()}};
    if (verdict == MirrorVerdict::sound) {
        fields["version"] = chosen->version;
        report.add(format_text("Итог: замечаний нет, игроки получат Corvane Launcher {} ({})",
                               {chosen->version, whole_check.elapsed_text()}),
                   Outcome::ok, CheckReport::step("verdict", fields));
    } else {
        report.add(format_text("Итог: замечаний: {} ({})",
                               {std::to_string(report.findings()), whole_check.elapsed_text()}),
                   Outcome::ok, CheckReport::step("verdict", fields));
    }
    report.end(verdict == MirrorVerdict::sound);
    return verdict;
}

} // namespace corvane
