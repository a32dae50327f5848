// corvane-publish APPIMAGE VERSION SECRET_KEY URL
//   Signs a launcher build and prints the build-list document that the installer built in
//   the same build folder accepts. Messages go to standard error, the document to standard
//   output.
// corvane-publish check [--json] [--deadline SECONDS] [--speed-limit BYTES] [--speed-time SECONDS]
//   Runs that installer's way against the live mirrors without installing, within the
//   deadline and above the speed floor, and prints the report on standard output, as text or
//   as one JSON document: status 0 when every source names the same build and it verifies,
//   1 on any finding.
// corvane-publish --help | -h, corvane-publish check --help | -h
//   Prints the help on standard output; status 0.
// corvane-publish --version
//   Prints the tool's version and the hosts and update key id it was built with; status 0.
// A usage error prints the usage on standard error and ends with status 2.
#include <cstdio>
#include <span>
#include <variant>

#include "core/process_preparation.h"
#include "core/terminal_text.h"
#include "publish/command_line.h"
#include "publish/mirror_check.h"
#include "publish/publish.h"
#include "publish/tool_version.h"

namespace {

int publish(const corvane::PublishRequest& request)
{
    corvane::StatusConsole console(stderr);
    const auto document = corvane::publish_build(console, request);
    if (!document) {
        corvane::write_terminal_text(stderr, document.error().message + "\n");
        return 1;
    }
    std::fputs(document->c_str(), stdout);
    return 0;
}

int check(const corvane::CheckCommand& command)
{
    const auto verdict = corvane::check_mirrors(stdout, command.rules, command.format);
    if (!verdict) {
        corvane::write_terminal_text(stderr, verdict.error().message + "\n");
        return 1;
    }
    return *verdict == corvane::MirrorVerdict::sound ? 0 : 1;
}

int version()
{
    const auto text = corvane::version_text();
    if (!text) {
        corvane::write_terminal_text(stderr, text.error().message + "\n");
        return 1;
    }
    corvane::write_terminal_text(stdout, *text);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    corvane::prepare_process();
    const corvane::Command command =
        corvane::read_command_line(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (const auto* publishing = std::get_if<corvane::PublishCommand>(&command))
        return publish(publishing->request);
    if (const auto* checking = std::get_if<corvane::CheckCommand>(&command))
        return check(*checking);
    if (const auto* help = std::get_if<corvane::HelpCommand>(&command)) {
        corvane::write_terminal_text(stdout, corvane::help_text(help->topic));
        return 0;
    }
    if (std::holds_alternative<corvane::VersionCommand>(command))
        return version();
    corvane::write_terminal_text(stderr, corvane::usage_text());
    return 2;
}
