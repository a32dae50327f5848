#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

namespace corvane {

enum class ReportFormat {
    text,  // one line per step, each written as soon as its step has ended
    json,  // the same lines and their figures as one JSON document, written at the end
};

// The mirror check's report: its lines, and the count of findings among them. As text, each
// line is written and flushed as soon as its step has ended; as JSON, the lines are kept,
// with the figures of their steps, for the one document that end() writes.
class CheckReport {
public:
    enum class Outcome {
        ok,
        finding,
        cut,      // a step cut short by the deadline or the speed floor: a finding too
        not_run,  // a step after a cut
    };

    CheckReport(std::FILE* out, ReportFormat format) : out_(out), format_(format) {}

    // The members of a line of the step named `name`: "step" and `members`.
    [[nodiscard]] static nlohmann::json step(std::string_view name, nlohmann::json members = nlohmann::json::object());

    // A line of the step that `fields` describes (step()).
    void add(std::string_view text, Outcome outcome, nlohmann::json fields);

    [[nodiscard]] int findings() const { return findings_; }

    // For JSON, the document: {"lines": […], "findings": N, "verdict": "sound" or
    // "findings", "exit_status": 0 or 1}; the text was written line by line already.
    void end(bool sound);

private:
    std::FILE* out_;
    ReportFormat format_;
    int findings_ = 0;
    nlohmann::json lines_ = nlohmann::json::array();
};

} // namespace corvane
