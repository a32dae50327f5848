#include "publish/check_report.h"

#include <string>

#include "core/terminal_text.h"

namespace corvane {

namespace {

std::string_view outcome_name(CheckReport::Outcome outcome)
{
    switch (outcome) {
    case CheckReport::Outcome::ok: return "ok";
    case CheckReport::Outcome::finding: return "finding";
    case CheckReport::Outcome::cut: return "cut";
    case CheckReport::Outcome::not_run: return "not_run";
    }
    return "ok";
}

} // namespace

nlohmann::json CheckReport::step(std::string_view name, nlohmann::json members)
{
    members["step"] = name;
    return members;
}

void CheckReport::add(std::string_view text, Outcome outcome, nlohmann::json fields)
{
    if (outcome == Outcome::finding || outcome == Outcome::cut)
        ++findings_;
    if (format_ == ReportFormat::text) {
        write_terminal_text(out_, text);
        std::fputc('\n', out_);
        std::fflush(out_);
        return;
    }
    fields["text"] = text;
    fields["outcome"] = outcome_name(outcome);
    lines_.push_back(std::move(fields));
}

void CheckReport::end(bool sound)
{
    if (format_ != ReportFormat::json)
        return;
    const nlohmann::json document = {{"lines", std::move(lines_)},
                                     {"findings", findings_},
                                     {"verdict", sound ? "sound" : "findings"},
                                     {"exit_status", sound ? 0 : 1}};
    // Every text is UTF-8 already; a byte that is not would show as U+FFFD.
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

} // namespace corvane
