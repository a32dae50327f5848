// corvane-publish APPIMAGE VERSION SECRET_KEY URL
//   Signs a launcher build and prints the build-list document that the installer built in
//   the same build folder accepts. Messages go to standard error, the document to standard
//   output.
// corvane-publish check
//   Runs that installer's way against the live mirrors without installing, and prints the
//   report on standard output: status 0 when every source names the same build and it
//   verifies, 1 on any finding.
// A usage error ends with status 2.
#include <cstdio>
#include <string_view>

#include "core/terminal_text.h"
#include "core/process_start.h"
#include "publish/mirror_check.h"
#include "publish/publish.h"

namespace {

int publish(char** argv)
{
    corvane::StatusConsole console(stderr);
    const auto document = corvane::publish_build(console, {argv[1], argv[2], argv[3], argv[4]});
    if (!document) {
        corvane::write_terminal_text(stderr, document.error().message + "\n");
        return 1;
    }
    std::fputs(document->c_str(), stdout);
    return 0;
}

int check()
{
    const auto verdict = corvane::check_mirrors(stdout);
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
    if (argc == 5)
        return publish(argv);
    if (argc == 2 && std::string_view(argv[1]) == "check")
        return check();
    corvane::write_terminal_text(stderr, "использование: corvane-publish ФАЙЛ.AppImage ВЕРСИЯ СЕКРЕТНЫЙ_КЛЮЧ АДРЕС\n"
                                         "               corvane-publish check\n");
    return 2;
}
