/*
 * Turns the step records of a mirror check into Russian lines for a reader or into one JSON
 * document for a program. In the text format a record is worded and written as soon as it is
 * added; in the JSON format records are kept until the report is ended, so nothing appears before
 * that call. Both formats take their sentence from record_text, and the JSON adds the step's
 * separate values from members. Findings are counted on adding, whatever the format, so the end
 * call has to follow the last record.
 */
#include "publish/check_report.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/terminal_text.h"
#include "core/text_format.h"
#include "install/download/download_numbers.h"
#include "platform/text/control_characters.h"
#include "platform/text/utf8.h"
#include "publish/report_figures.h"

namespace corvane {

namespace {

using nlohmann::json;
using Outcome = CheckRecord::Outcome;

// Joins several lambdas into one callable for std::visit, which picks by the alternative's type.
// An alternative that no lambda accepts fails to compile, so a new one in a record's variant has
// to be worded here before the program builds.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// What a step cut short and every step after it say about the check.
constexpr std::string_view cut_short = "проверка прервана";

// With the default rules the deadline reads as 1200 seconds, and the floor as 1024 bytes per
// second for 30 seconds in a row.
std::string rule_text(CutRule rule, const CheckRules& rules)
{
    // Whatever is not the deadline is worded as the speed floor, here and in rule_name, so a third
    // rule would need a branch in both.
    if (rule == CutRule::deadline)
        return format_text("срок проверки {} с истёк", {std::to_string(rules.deadline.count())});
    return format_text("медленнее {} байт/с {} с подряд", {std::to_string(rules.speed_floor.bytes_per_second),
                                                        std::to_string(rules.speed_floor.time.count())});
}

// The fixed word for the JSON "rule" member; the limits themselves appear only in the sentence
// from rule_text.
std::string_view rule_name(CutRule rule) { return rule == CutRule::deadline ? "deadline" : "speed_floor"; }

std::string_view outcome_name(Outcome outcome)
{
    // There is no default label, so a compiler that checks switches can point out an outcome added
    // without a name.
    switch (outcome) {
    case Outcome::ok: return "ok";
    case Outcome::finding: return "finding";
    case Outcome::cut: return "cut";
    case Outcome::not_run: return "not_run";
    }
    // Reached only with a value that is none of the four outcomes.
    return "ok";
}

// A step without a time counts as zero here, which suits sentences and the speed. Where absence
// has to stay visible, members tests record.time itself.
std::chrono::nanoseconds time_of(const CheckRecord& record)
{
    return record.time.value_or(std::chrono::nanoseconds(0));
}

// Keeps the fraction: 1500 ms gives 1.5.
double seconds_of(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

// The end of a signature text, enough to tell two apart at a glance; they are compared whole.
// A signature is base64, so its bytes are its characters; a cut through anything else shows
// as U+FFFD.
std::string signature_tail(std::string_view signature)
{
    constexpr std::size_t shown = 16;
    // A short text is returned whole and without the ellipsis; this also keeps the subtraction
    // below from wrapping around. A text of 20 characters shows the ellipsis and its characters 5
    // to 20.
    if (signature.size() <= shown)
        return std::string(signature);
    return "…" + lossy_utf8(signature.substr(signature.size() - shown));
}

// "версия A вместо B", "адрес A вместо B" and "подпись расходится с N-го знака", as far as
// the builds differ.
std::string difference_text(const BuildDifference& difference)
{
    // Holds the differing fields in a fixed order: version, address, signature. Builds that differ
    // in none of them give an empty text.
    std::vector<std::string> parts;
    if (difference.version)
        parts.push_back(format_text("версия {} вместо {}", {difference.version->first, difference.version->second}));
    if (difference.url)
        parts.push_back(format_text("адрес {} вместо {}", {difference.url->first, difference.url->second}));
    if (difference.signature_from)
        parts.push_back(format_text("подпись расходится с {}-го знака", {std::to_string(*difference.signature_from)}));
    std::string text;
    // The text is empty only before the first part, so the comma lands between parts and not at
    // either end.
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Which way the download goes after the probe, and why.
std::string way_text(const ProbeRecord::Probed& probed)
{
    // Starts with its own dash so that it can follow whichever reason sent the download the whole
    // way.
    constexpr std::string_view whole = " — скачиваем целиком";
    const SizeProbe& probe = probed.probe;
    // A probe that succeeded holds the total size; one that failed holds the reason and a detail.
    if (probe) {
        const std::string size = std::to_string(probe->total);
        if (probed.in_parts)
            return format_text("{} байт, сервер отдаёт части — скачиваем в {}", {size, parts_text(chunk_count)});
        // A known size without parts is explained as lying below parallel_threshold. The sentence
        // is true only if whoever fills in_parts decides it by that bound.
        return format_text("{} байт, меньше {}{}", {size, bound_text(parallel_threshold), whole});
    }
    // What the detail holds depends on the reason: a failure's text, the status that came in place
    // of 206, the raw header field or the size out of range. A missing Content-Range has no use
    // for it.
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

std::string certificate_text(const CertificateRecord& step, const CheckRules& rules)
{
    // The beginning that all outcomes share. It names the route as well as the host, since one
    // host can have a certificate record for each of several addresses.
    const std::string name = format_text("Сертификат {}, {}: ", {step.host, route_text(step.route)});
    return std::visit(
        Overloaded {
            [&](const ChainJudgement& judged) {
                using Judged = ChainJudgement::Outcome;
                // This outcome and the unreadable one carry no certificate, so both have to return
                // before first_ending is dereferenced.
                if (judged.outcome == Judged::no_chain)
                    return name + "проверенной цепочки нет";
                if (judged.outcome == Judged::unreadable)
                    return name + "срок действия не прочитан";
                // Present for the three outcomes left: judge_chain sets it for ended, ends_soon
                // and valid, and only after finding a date on every certificate of the chain, so
                // not_after can be dereferenced too.
                const ChainCertificate& first = *judged.first_ending;
                const std::string date = date_text(*first.not_after);
                const std::string days = std::to_string(judged.days_left);
                // The day count is 0 for an ended certificate and says nothing, so only the date
                // is given.
                if (judged.outcome == Judged::ended)
                    return format_text("{}{} — истёк {}", {name, first.subject, date});
                if (judged.outcome == Judged::ends_soon)
                    return format_text("{}{} — истекает {}, через {} дн.", {name, first.subject, date, days});
                return format_text("{}{} — действует до {}, ещё {} дн.", {name, first.subject, date, days});
            },
            [&](const std::string& failure) { return name + failure; },
            [&](CutRule rule) { return name + "прервано — " + rule_text(rule, rules); },
        },
        step.found);
}

std::string addresses_text(const AddressesRecord& step, const CheckRules& rules)
{
    // A resolver's failure and a cut share one sentence and differ in the reason at its end; the
    // third case is a name that did resolve but left addresses unchecked.
    return std::visit(
        Overloaded {
            [&](const std::string& why) { return format_text("Адреса {}: не получены — {}", {step.host, why}); },
            [&](CutRule rule) {
                return format_text("Адреса {}: не получены — {}", {step.host, rule_text(rule, rules)});
            },
            [&](const AddressesRecord::NotChecked& left) {
                std::string list;
                for (const std::string& address : left.addresses)
                    list += (list.empty() ? "" : ", ") + address;
                return format_text("Адреса {}: не проверены {} — адреса соединения {} среди них нет",
                                   {step.host, list, left.connection_address});
            },
        },
        step.found);
}

// The record's JSON object but for "text" and "outcome": "step" and the step's own members.
json members(const CheckRecord& record, const CheckRules& rules)
{
    json fields = json::object();
    // Left out when the step has no time, so that a reader of the JSON can tell "not measured"
    // from a step that took 0 seconds.
    if (record.time)
        fields["seconds"] = seconds_of(*record.time);
    // This handler and the next are shared by the visits below, so a cut lands under "rule" and a
    // failure's text under "message" for the steps that pass them on.
    const auto cut = [&fields](CutRule rule) { fields["rule"] = rule_name(rule); };
    const auto message = [&fields](const std::string& text) { fields["message"] = text; };
    std::visit(
        Overloaded {
            [&](const StartRecord&) { fields["step"] = "start"; },
            [&](const SourceRecord& step) {
                fields["step"] = "source";
                fields["address"] = step.address;
                std::visit(Overloaded {[&](const BuildEntry& build) {
                                           // A braced list of pairs that each begin with a string
                                           // becomes a JSON object, not an array. The signature is
                                           // given whole here, while the sentence shows only its
                                           // tail.
                                           fields["build"] = {{"version", build.version},
                                                              {"url", build.url},
                                                              {"signature", build.signature}};
                                       },
                                       message, cut, [](NotRun) {}},
                           step.answer);
            },
            [&](const ComparisonRecord& step) {
                fields["step"] = "comparison";
                // Only a difference has a source to point at. What differs, and which of the other
                // results came out, is told by the sentence alone.
                if (const auto* differs = std::get_if<ComparisonRecord::Differs>(&step.found))
                    fields["address"] = differs->address;
            },
            [&](const ProbeRecord& step) {
                fields["step"] = "probe";
                // A probe that was not run gives neither address nor way, unlike a source, which
                // keeps its address. The visit below still needs a NotRun handler to compile.
                if (std::holds_alternative<NotRun>(step.found))
                    return;
                fields["address"] = step.address;
                std::visit(Overloaded {[&](const ProbeRecord::Probed& probed) {
                                           fields["way"] = probed.in_parts ? "parts" : "whole";
                                           // A failed probe leaves "size" out; the reason for the
                                           // failure is in the sentence.
                                           if (probed.probe)
                                               fields["size"] = probed.probe->total;
                                       },
                                       cut, [](NotRun) {}},
                           step.found);
            },
            [&](const DownloadRecord& step) {
                fields["step"] = "download";
                if (std::holds_alternative<NotRun>(step.found))
                    return;
                fields["address"] = step.address;
                std::visit(Overloaded {[&](const DownloadRecord::Downloaded& downloaded) {
                                           // The failure is tested first, so a download that fell
                                           // back is "whole after parts" whatever in_parts says.
                                           fields["way"] = downloaded.parts_failure ? "whole after parts"
                                                           : downloaded.in_parts    ? "parts"
                                                                                    : "whole";
                                           if (downloaded.parts_failure)
                                               fields["parts_failure"] = *downloaded.parts_failure;
                                           fields["bytes"] = downloaded.bytes;
                                           // The lower bound of one nanosecond prevents a division
                                           // by zero when the time is absent or zero. For 10485760
                                           // bytes in 4 seconds the result is 2621440.
                                           fields["bytes_per_second"] = static_cast<double>(downloaded.bytes)
                                                                        / std::max(seconds_of(time_of(record)), 1e-9);
                                       },
                                       message, cut, [](NotRun) {}},
                           step.found);
            },
            [&](const SignatureRecord& step) {
                fields["step"] = "signature";
                std::visit(Overloaded {[&](std::uint64_t bytes) { fields["bytes"] = bytes; }, message, [](NotRun) {}},
                           step.found);
            },
            [&](const CertificateRecord& step) {
                fields["step"] = "certificate";
                fields["host"] = step.host;
                // Both members are written, and exactly one of them is null: a route through a
                // proxy knows the proxy's address, not the one of the host that answered. Wrapping
                // each side in json gives the conditional a single type.
                fields["address"] = step.route.through_proxy ? json(nullptr) : json(step.route.address);
                fields["proxy"] = step.route.through_proxy ? json(step.route.address) : json(nullptr);
                std::visit(Overloaded {[&](const ChainJudgement& judged) {
                                           // Without a chain or a readable date there is no
                                           // certificate to describe, so the three members below
                                           // are left out and only the sentence tells which case
                                           // it was.
                                           if (!judged.first_ending)
                                               return;
                                           fields["subject"] = judged.first_ending->subject;
                                           fields["not_after"] = timestamp_text(*judged.first_ending->not_after);
                                           fields["days_left"] = judged.days_left;
                                       },
                                       message, cut},
                           step.found);
            },
            [&](const AddressesRecord& step) {
                fields["step"] = "addresses";
                fields["host"] = step.host;
                // A cut is given here as its full sentence under "message", not as a word under
                // "rule", so "message" is present in all three cases.
                std::visit(Overloaded {message, [&](CutRule rule) { fields["message"] = rule_text(rule, rules); },
                                       [&](const AddressesRecord::NotChecked& left) {
                                           fields["message"] = format_text("адреса соединения {} среди них нет",
                                                                           {left.connection_address});
                                           fields["connection_address"] = left.connection_address;
                                           fields["not_checked"] = left.addresses;
                                       }},
                           step.found);
            },
            [&](const VerdictRecord& step) {
                fields["step"] = "verdict";
                // Absent when there were findings; their number stands once in the outer document,
                // not in this line.
                if (step.version)
                    fields["version"] = *step.version;
            },
        },
        record.step);
    return fields;
}

// Every string of the document as the terminal would be shown it: a JSON escape of a
// control character is read back as the character itself.
json terminal_safe(json value)
{
    // Done on the parsed value, before it is dumped: after dumping, a control character would
    // already be an escape and there would be nothing to replace.
    if (value.is_string())
        return replace_control_characters(value.get_ref<const std::string&>());
    if (value.is_structured()) {
        // Iterating over an object yields its values, so keys are left as they are; here they are
        // literals from this code. Each inner value is moved into the call and its result put back
        // in place. Numbers, booleans and null come through unchanged.
        for (json& inner : value)
            inner = terminal_safe(std::move(inner));
    }
    return value;
}

} // namespace

std::string record_text(const CheckRecord& record, const CheckRules& rules)
{
    // Worded once for the branches that show it. Sentences for steps not run, comparisons,
    // certificates and addresses leave it out.
    const std::string time = duration_text(time_of(record));
    return std::visit(
        Overloaded {
            [](const StartRecord&) -> std::string { return "Проверяем зеркала…"; },
            [&](const SourceRecord& step) {
                // The handlers of one visit must all return the same type, which is why those that
                // return a bare literal, in this function, spell out std::string.
                return std::visit(
                    Overloaded {
                        [&](const BuildEntry& build) {
                            return format_text("{}: {}, {}, подпись {} ({})",
                                               {step.address, build.version, build.url,
                                                signature_tail(build.signature), time});
                        },
                        [&](const std::string& failure) {
                            return format_text("{}: {} ({})", {step.address, failure, time});
                        },
                        [&](CutRule rule) {
                            return format_text("{}: прервано — {} ({})", {step.address, rule_text(rule, rules), time});
                        },
                        [&](NotRun) { return format_text("{}: не запрошен — {}", {step.address, cut_short}); },
                    },
                    step.answer);
            },
            [&](const ComparisonRecord& step) {
                return std::visit(
                    Overloaded {
                        [](const ComparisonRecord::Differs& differs) {
                            return format_text("Сверка: {} называет другую сборку: {}",
                                               {differs.address, difference_text(differs.difference)});
                        },
                        [](const ComparisonRecord::Agree& agree) -> std::string {
                            // When some source named no build, the sentence claims agreement only
                            // for those that answered.
                            return agree.every_source_named_one ? "Сверка: все списки называют одну сборку"
                                                                : "Сверка: ответившие списки называют одну сборку";
                        },
                        [](ComparisonRecord::NoneNamed) -> std::string {
                            return "Сверка: ни один список сборок не назвал сборку";
                        },
                        [](NotRun) { return format_text("Сверка: не проведена — {}", {cut_short}); },
                    },
                    step.found);
            },
            [&](const ProbeRecord& step) {
                return std::visit(
                    Overloaded {
                        [&](const ProbeRecord::Probed& probed) {
                            return format_text("Проба размера: {} ({})", {way_text(probed), time});
                        },
                        [&](CutRule rule) {
                            return format_text("Проба размера: {}: прервана — {} ({})",
                                               {step.address, rule_text(rule, rules), time});
                        },
                        [](NotRun) { return format_text("Проба размера: не проведена — {}", {cut_short}); },
                    },
                    step.found);
            },
            [&](const DownloadRecord& step) {
                return std::visit(
                    Overloaded {
                        [&](const DownloadRecord::Downloaded& downloaded) {
                            const std::string parts = "в " + parts_text(chunk_count);
                            // An abandoned attempt in parts is named along with its failure before
                            // the whole download that replaced it. The size, time and speed that
                            // follow are those of the record as a whole.
                            const std::string way =
                                downloaded.parts_failure
                                    ? format_text("{} не удалась: {}; целиком", {parts, *downloaded.parts_failure})
                                : downloaded.in_parts ? parts
                                                      : "целиком";
                            return format_text("Загрузка {}: {} за {}, {}",
                                               {way, megabytes_text(downloaded.bytes), time,
                                                speed_text(downloaded.bytes, time_of(record))});
                        },
                        [&](const std::string& failure) { return format_text("Загрузка: {} ({})", {failure, time}); },
                        [&](CutRule rule) {
                            return format_text("Загрузка: {}: прервана — {} ({})",
                                               {step.address, rule_text(rule, rules), time});
                        },
                        [](NotRun) { return format_text("Загрузка: не проведена — {}", {cut_short}); },
                    },
                    step.found);
            },
            [&](const SignatureRecord& step) {
                // The byte count alone stands for success: the variant holds it only when
                // verification passed.
                return std::visit(
                    Overloaded {
                        [&](std::uint64_t bytes) {
                            return format_text("Подпись: сошлась, {} байт ({})", {std::to_string(bytes), time});
                        },
                        [&](const std::string& failure) { return format_text("Подпись: {} ({})", {failure, time}); },
                        [](NotRun) { return format_text("Подпись: не проверена — {}", {cut_short}); },
                    },
                    step.found);
            },
            [&](const CertificateRecord& step) { return certificate_text(step, rules); },
            [&](const AddressesRecord& step) { return addresses_text(step, rules); },
            [&](const VerdictRecord& step) {
                // A version is present only when nothing was found, so this sentence can state
                // that outright and the count is not read.
                if (step.version)
                    return format_text("Итог: замечаний нет, игроки получат Corvane Launcher {} ({})",
                                       {*step.version, time});
                return format_text("Итог: замечаний: {} ({})", {std::to_string(step.findings), time});
            },
        },
        record.step);
}

json record_json(const CheckRecord& record, const CheckRules& rules)
{
    // The step's own members come first; "text" and "outcome" are added to the same object, so no
    // step may use those two names.
    json fields = members(record, rules);
    fields["text"] = record_text(record, rules);
    fields["outcome"] = outcome_name(record.outcome);
    // Runs last so that it covers the sentence as well as the separate members, including text
    // that came from servers.
    return terminal_safe(std::move(fields));
}

void CheckReport::add(CheckRecord record)
{
    // A cut counts once, however many steps after it are recorded as not run, since those do not
    // count.
    if (record.outcome == Outcome::finding || record.outcome == Outcome::cut)
        ++findings_;
    if (format_ == ReportFormat::text) {
        // The record is worded and then dropped; records_ stays empty in this format.
        write_terminal_text(out_, record_text(record, rules_) + "\n");
        // Shows the line as soon as its step is done, even when the output is a pipe or a file
        // that the C library buffers in full.
        std::fflush(out_);
        return;
    }
    // The parameter is the report's own copy, so it can be moved into the list.
    records_.push_back(std::move(record));
}

void CheckReport::end(bool sound)
{
    // In the text format the lines are already out, the verdict's among them if it was added, so
    // nothing is left to write.
    if (format_ != ReportFormat::json)
        return;
    // Made an array from the start: a report without records gives [] where a default json would
    // give null.
    json lines = json::array();
    for (const CheckRecord& record : records_)
        lines.push_back(record_json(record, rules_));
    // The verdict and exit status come from the caller's argument, not from findings_, so the
    // caller has to keep the two in agreement. The lines were made safe for the terminal one by
    // one; the members added here are fixed words and numbers.
    const json document = {{"lines", std::move(lines)},
                           {"findings", findings_},
                           {"verdict", sound ? "sound" : "findings"},
                           {"exit_status", sound ? 0 : 1}};
    // Every text is UTF-8 already; a byte that is not would show as U+FFFD.
    write_terminal_text(out_, document.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    // Pushes the document out at once, so it does not wait for the stream to be closed.
    std::fflush(out_);
}

} // namespace corvane
