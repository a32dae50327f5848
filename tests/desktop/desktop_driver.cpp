// Runs one desktop stage in a process prepared as the installer prepares its own (signals
// blocked and ignored as there), so tests can give it its own HOME, PATH, umask and mount
// namespace and see exactly what it prints.
//   install WORK_DIR INSTALLER_FILE   DesktopIntegration::install from the installer file opened
//                                     for reading; on stderr "installed: PATH" or the error text
//   start APPIMAGE                    LauncherStart::run
//   fuse-check                        prints "usable" or "missing"
#include <fcntl.h>

#include <cstdio>
#include <string_view>

#include "core/status_console.h"
#include "install/desktop/desktop_integration.h"
#include "install/desktop/fuse_check.h"
#include "install/desktop/launcher_start.h"
#include "main/process_start.h"
#include "platform/posix/file_ops.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    prepare_process();
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "install" && argc == 4) {
        const auto installer = open_file(argv[3], O_RDONLY);
        if (!installer) {
            std::fprintf(stderr, "cannot open %s\n", argv[3]);
            return 2;
        }
        StatusConsole console(stdout);
        const auto installed = DesktopIntegration::install(console, argv[2], installer->get());
        if (!installed) {
            std::fputs(installed.error().message.c_str(), stderr);
            return 1;
        }
        std::fprintf(stderr, "installed: %s\n", installed->c_str());
        return 0;
    }
    if (mode == "start" && argc == 3) {
        StatusConsole console(stdout);
        LauncherStart::run(console, argv[2]);
        return 0;
    }
    if (mode == "fuse-check" && argc == 2) {
        std::puts(FuseCheck::usable() ? "usable" : "missing");
        return 0;
    }
    return 64;
}
