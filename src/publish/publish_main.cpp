// corvane-publish APPIMAGE VERSION SECRET_KEY URL
//   Signs a launcher build and prints the build-list document that the installer built in
//   the same build folder accepts. Messages go to standard error, the document to standard
//   output.
// corvane-publish check [--deadline SECONDS] [--speed-limit BYTES] [--speed-time SECONDS]
//   Runs that installer's way against the live mirrors without installing, within the
//   deadline and above the speed floor, and prints the report on standard output: status 0
//   when every source names the same build and it verifies, 1 on any finding.
// A usage error ends with status 2.
#include <cstdio>
#include <span>
#include <variant>

#include "core/process_start.h"
#include "core/terminal_text.h"
#include "publish/command_line.h"
#include "publish/mirror_check.h"
#include "publish/publish.h"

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

int check(const corvane::CheckRules& rules)
{
    const auto verdict = corvane::check_mirrors(stdout, rules);
    if (!verdict) {
        corvane::write_terminal_text(stderr, verdict.error().message + "\n");
        return 1;
    }
    return *verdict == corvane::MirrorVerdict::sound ? 0 : 1;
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
        return check(checking->rules);
    corvane::write_terminal_text(stderr, corvane::usage_text());
    return 2;
}
