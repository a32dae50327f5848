#include "publish/mirror_check.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fill_in.h"
#include "core/path_text.h"
#include "core/status_console.h"
#include "core/system_error_text.h"
#include "core/terminal_text.h"
#include "core/work_dir.h"
#include "install/build_list/build_list.h"
#include "install/download/download_numbers.h"
#include "install/download/installer_download.h"
#include "install/net/http_client.h"
#include "install/net/transfer_watch.h"
#include "install/verify/signature_check.h"
#include "platform/posix/file_ops.h"
#include "platform/text/utf8.h"
#include "publish/certificate_expiry.h"
#include "publish/discarding_stream.h"
#include "publish/report_figures.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

class Stopwatch {
public:
    [[nodiscard]] std::chrono::nanoseconds elapsed() const { return Clock::now() - started_; }
    [[nodiscard]] std::string elapsed_text() const { return duration_text(elapsed()); }

private:
    Clock::time_point started_ = Clock::now();
};

// The report's lines, each written and flushed as soon as its step has ended, and the count
// of findings among them.
class Report {
public:
    explicit Report(std::FILE* out) : out_(out) {}

    void line(std::string_view text)
    {
        write_terminal_text(out_, text);
        std::fputc('\n', out_);
        std::fflush(out_);
    }

    void finding(std::string_view text)
    {
        line(text);
        ++findings_;
    }

    [[nodiscard]] int findings() const { return findings_; }

private:
    std::FILE* out_;
    int findings_ = 0;
};

struct SourceAnswer {
    std::string address;
    Result<BuildEntry> entry;
};

// The installer's client under the check's rules, and its watch, which tells whether a rule
// has cut a transfer short and which chains the hosts served.
struct CheckNetwork {
    const HttpClient& client;
    const TransferWatch& watch;
    const CheckRules& rules;
    std::size_t chains_reported = 0;
};

// Ends a step: one line on the chain of each host that the step met first.
void report_new_chains(Report& report, CheckNetwork& network)
{
    const std::vector<ServedChain> chains = network.watch.chains();
    for (; network.chains_reported < chains.size(); ++network.chains_reported) {
        const ExpiryLine line =
            certificate_expiry_line(chains[network.chains_reported], std::chrono::system_clock::now());
        if (line.finding)
            report.finding(line.text);
        else
            report.line(line.text);
    }
}

// What a step cut short and every step after it say about the check.
constexpr std::string_view cut_short = "проверка прервана";

std::string rule_text(CutRule rule, const CheckRules& rules)
{
    if (rule == CutRule::deadline)
        return fill_in("срок проверки {} с истёк", {std::to_string(rules.deadline.count())});
    return fill_in("медленнее {} байт/с {} с подряд", {std::to_string(rules.speed_floor.bytes_per_second),
                                                        std::to_string(rules.speed_floor.time.count())});
}

// The steps after the sources, in order.
enum class Step { comparison, probe, download, signature };

// One line for each step from `first` on, saying that it was not run.
void report_not_run(Report& report, Step first)
{
    static constexpr std::array<std::string_view, 4> lines = {
        "Сверка: не проведена — ", "Проба размера: не проведена — ", "Загрузка: не проведена — ",
        "Подпись: не проверена — "};
    for (std::size_t step = static_cast<std::size_t>(first); step < lines.size(); ++step)
        report.line(std::string(lines[step]) + std::string(cut_short));
}

// The step `what` (its name and address) that `cut` ended: its finding, the chains it met,
// and the steps from `next` on, which are not run.
void report_cut_step(Report& report, CheckNetwork& network, CutRule cut, std::string_view what,
                     std::string_view elapsed, Step next)
{
    report.finding(fill_in("{}: прервана — {} ({})", {what, rule_text(cut, network.rules), elapsed}));
    report_new_chains(report, network);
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
std::vector<SourceAnswer> read_sources(Report& report, CheckNetwork& network)
{
    std::vector<SourceAnswer> answers;
    for (std::string& address : BuildList::source_addresses()) {
        if (network.watch.cut()) {
            report.line(fill_in("{}: не запрошен — {}", {address, cut_short}));
            continue;
        }
        const Stopwatch stopwatch;
        Result<BuildEntry> entry = BuildList::read_source(network.client, address);
        if (const std::optional<CutRule> cut = network.watch.cut()) {
            report.finding(fill_in("{}: прервано — {} ({})", {address, rule_text(*cut, network.rules),
                                                             stopwatch.elapsed_text()}));
        } else if (entry) {
            report.line(fill_in("{}: {}, {}, подпись {} ({})", {address, entry->version, entry->url,
                                                               signature_tail(entry->signature),
                                                               stopwatch.elapsed_text()}));
        } else {
            report.finding(fill_in("{}: {} ({})", {address, entry.error().message, stopwatch.elapsed_text()}));
        }
        report_new_chains(report, network);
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
        parts.push_back(fill_in("версия {} вместо {}", {named.version, chosen.version}));
    if (named.url != chosen.url)
        parts.push_back(fill_in("адрес {} вместо {}", {named.url, chosen.url}));
    if (named.signature != chosen.signature) {
        const auto differs_at = static_cast<std::size_t>(
            std::ranges::mismatch(named.signature, chosen.signature).in1 - named.signature.begin());
        const std::uint64_t position = code_point_count(std::string_view(named.signature).substr(0, differs_at)) + 1;
        parts.push_back(fill_in("подпись расходится с {}-го знака", {std::to_string(position)}));
    }
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Holds every source that named a build against the first one, which the installer would
// choose, and returns that one; nothing when no source named a build.
std::optional<BuildEntry> compare_sources(Report& report, const std::vector<SourceAnswer>& answers)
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
            report.finding(fill_in("Сверка: {} называет другую сборку: {}", {answer.address, differ}));
        }
    }
    if (chosen == nullptr) {
        report.line("Сверка: ни один список сборок не назвал сборку");
        return std::nullopt;
    }
    if (all_agree)
        report.line(all_named ? "Сверка: все списки называют одну сборку" : "Сверка: ответившие списки называют одну сборку");
    return *chosen;
}

// Which way the download goes after the probe, and why.
std::string way_text(const SizeProbe& probe)
{
    constexpr std::string_view whole = " — скачиваем целиком";
    if (probe) {
        const std::string size = std::to_string(probe->total);
        if (InstallerDownload::goes_in_parts(probe))
            return fill_in("{} байт, сервер отдаёт части — скачиваем в {}", {size, parts_text(chunk_count)});
        return fill_in("{} байт, меньше {}{}", {size, bound_text(parallel_threshold), whole});
    }
    const std::string& detail = probe.error().detail;
    switch (probe.error().reason) {
    case SizeProbeMiss::Reason::fetch_failed: return fill_in("не удалась: {}{}", {detail, whole});
    case SizeProbeMiss::Reason::not_partial:
        return fill_in("сервер не отдаёт части: ответ {} вместо 206{}", {detail, whole});
    case SizeProbeMiss::Reason::no_content_range: return fill_in("в ответе 206 нет Content-Range{}", {whole});
    case SizeProbeMiss::Reason::no_usable_total:
        // The field's bytes as the server sent them, which need not be UTF-8.
        return fill_in("в Content-Range нет размера: {}{}", {lossy_utf8(detail), whole});
    case SizeProbeMiss::Reason::total_out_of_range:
        return fill_in("размер {} байт вне пределов от 1 байта до {}{}",
                       {detail, bound_text(installer_size_limit), whole});
    }
    return std::string(whole);
}

// The download and the signature check of the chosen build, as the installer makes them.
void fetch_and_verify(Report& report, StatusConsole& quiet, CheckNetwork& network, const BuildEntry& build,
                      const std::filesystem::path& work_dir)
{
    const Stopwatch probing;
    const SizeProbe probe = probe_size(network.client, build.url);
    if (const std::optional<CutRule> cut = network.watch.cut()) {
        report_cut_step(report, network, *cut, "Проба размера: " + build.url, probing.elapsed_text(), Step::download);
        return;
    }
    report.line(fill_in("Проба размера: {} ({})", {way_text(probe), probing.elapsed_text()}));
    report_new_chains(report, network);

    const Stopwatch downloading;
    const Result<DownloadedInstaller> downloaded =
        InstallerDownload::fetch(quiet, network.client, build, probe, work_dir);
    const std::chrono::nanoseconds download_time = downloading.elapsed();
    if (const std::optional<CutRule> cut = network.watch.cut()) {
        report_cut_step(report, network, *cut, "Загрузка: " + build.url, duration_text(download_time), Step::signature);
        return;
    }
    if (!downloaded) {
        report.finding(fill_in("Загрузка: {} ({})", {downloaded.error().message, duration_text(download_time)}));
        report_new_chains(report, network);
        return;
    }
    const auto info = status_of(downloaded->file);
    if (!info) {
        report.finding(fill_in("Загрузка: не прочитать {}: {}", {path_text(downloaded->file),
                                                                  system_error_text(info.error())}));
        report_new_chains(report, network);
        return;
    }
    const auto size = static_cast<std::uint64_t>(info->st_size);
    const std::string in_parts = "в " + parts_text(chunk_count);
    const std::string way = downloaded->parallel_failure
                                ? fill_in("{} не удалась: {}; целиком", {in_parts, downloaded->parallel_failure->text})
                                : InstallerDownload::goes_in_parts(probe) ? in_parts : "целиком";
    report.line(fill_in("Загрузка {}: {} за {}, {}", {way, megabytes_text(size), duration_text(download_time),
                                                      speed_text(size, download_time)}));
    report_new_chains(report, network);

    const Stopwatch checking;
    const Result<CheckedInstaller> checked = SignatureCheck::run(quiet, build.signature, downloaded->file);
    if (!checked) {
        report.finding(fill_in("Подпись: {} ({})", {checked.error().message, checking.elapsed_text()}));
        return;
    }
    report.line(fill_in("Подпись: сошлась, {} байт ({})", {std::to_string(checked->length), checking.elapsed_text()}));
}

} // namespace

Result<MirrorVerdict> check_mirrors(std::FILE* out, const CheckRules& rules)
{
    const Stopwatch whole_check;
    const Clock::time_point deadline = Clock::now() + rules.deadline;
    // The client goes before the working folder, as in the installer's pipeline.
    const WorkDir work_dir = TRY(WorkDir::create_temporary());
    const auto watch = std::make_shared<TransferWatch>();
    const HttpClient client =
        TRY(HttpClient::create(HttpLimits {.deadline = deadline, .speed_floor = rules.speed_floor}, watch));
    CheckNetwork network {client, *watch, rules};
    // The installer's stages announce themselves and draw progress; the report says more.
    const DiscardingStream nowhere = TRY(DiscardingStream::open());
    StatusConsole quiet(nowhere.get());

    Report report(out);
    report.line("Проверяем зеркала…");
    const std::vector<SourceAnswer> answers = read_sources(report, network);
    std::optional<BuildEntry> chosen;
    if (watch->cut())
        report_not_run(report, Step::comparison);
    else
        chosen = compare_sources(report, answers);
    if (chosen)
        fetch_and_verify(report, quiet, network, *chosen, work_dir.path());

    if (chosen && report.findings() == 0) {
        report.line(fill_in("Итог: замечаний нет, игроки получат Corvane Launcher {} ({})",
                            {chosen->version, whole_check.elapsed_text()}));
        return MirrorVerdict::sound;
    }
    report.line(fill_in("Итог: замечаний: {} ({})", {std::to_string(report.findings()), whole_check.elapsed_text()}));
    return MirrorVerdict::findings;
}

} // namespace corvane
