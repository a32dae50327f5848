#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "publish/check_record.h"

namespace corvane {

enum class ReportFormat {
    text,  // one line per step, each written as soon as its step has ended
    json,  // the same lines and their figures as one JSON document, written at the end
};

// The report's line on a step, as the text report shows it and the JSON document's "text"
// member holds it, the rules' figures named where a rule cut the step.
[[nodiscard]] std::string record_text(const CheckRecord& record, const CheckRules& rules);

// The JSON document's object for a step: "text" (record_text), "step", "outcome" and the
// step's own members (see the README), every string with the characters a terminal acts on
// replaced, as the text report has them.
[[nodiscard]] nlohmann::json record_json(const CheckRecord& record, const CheckRules& rules);

// The mirror check's report: a line for each record, and the count of findings among them.
// As text, each line is written through write_terminal_text and flushed as soon as its step
// has ended; as JSON, the records are kept for the one document that end() writes.
class CheckReport {
public:
    CheckReport(std::FILE* out, ReportFormat format, const CheckRules& rules)
        : out_(out), format_(format), rules_(rules)
    {
    }

    void add(CheckRecord record);

    [[nodiscard]] int findings() const { return findings_; }

    // For JSON, the document: {"lines": […], "findings": N, "verdict": "sound" or
    // "findings", "exit_status": 0 or 1}, also through write_terminal_text; the text was
    // written line by line already.
    void end(bool sound);

private:
    std::FILE* out_;
    ReportFormat format_;
    const CheckRules& rules_;
    int findings_ = 0;
    std::vector<CheckRecord> records_;
};

} // namespace corvane
