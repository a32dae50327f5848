#pragma once

#include <span>
#include <string>
#include <variant>

#include "publish/mirror_check.h"
#include "publish/publish.h"

namespace corvane {

// What the tool's command line asks for.
struct PublishCommand {
    PublishRequest request;
};
struct CheckCommand {
    CheckRules rules;
    ReportFormat format = ReportFormat::text;
};
enum class HelpTopic { tool, check };
struct HelpCommand {
    HelpTopic topic;
};
struct VersionCommand {};
struct UsageMistake {};

using Command = std::variant<PublishCommand, CheckCommand, HelpCommand, VersionCommand, UsageMistake>;

// Reads the arguments after the program's name, one of
//   APPIMAGE VERSION SECRET_KEY URL
//   check [--json] [--deadline SECONDS] [--speed-limit BYTES] [--speed-time SECONDS]
//   check with --help or -h among its arguments (the check's help)
//   --help or -h (the tool's help)
//   --version
// where the check's options come in any order, each of the three with a number taking a
// whole number from 1 to 2^32-1 in decimal digits, the last one counting when one is given
// twice; an option left out keeps CheckRules' value. Anything else is a usage mistake.
[[nodiscard]] Command read_command_line(std::span<const char* const> arguments);

// The usage lines that answer a mistake, on standard error.
[[nodiscard]] std::string usage_text();

// What help asked for prints on standard output: the usage of the tool or of the check, and
// what each does, with the check's defaults.
[[nodiscard]] std::string help_text(HelpTopic topic);

} // namespace corvane
