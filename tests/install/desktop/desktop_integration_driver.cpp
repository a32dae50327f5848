// Runs the installation stage in a process prepared as the installer prepares its own
// (signals blocked and ignored as there), so tests can give it its own HOME, PATH, umask and
// mount namespace and see exactly what it prints.
//   desktop_integration_driver WORK_DIR INSTALLER_FILE
// DesktopIntegration::install from the installer file opened for reading, with FuseCheck's
// answer of the moment; on stderr "installed: PATH" or the error text.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/process_preparation.h"
#include "core/status_console.h"
#include "install/desktop/desktop_integration.h"
#include "platform/appimage/fuse_check.h"
#include "platform/posix/file_ops.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    prepare_process();
    if (argc != 3)
        return 64;
    auto installer = open_file(argv[2], O_RDONLY);
    const auto info = status_of(argv[2]);
    if (!installer || !info) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 2;
    }
    StatusConsole console(stdout);
    const auto installed =
        DesktopIntegration::install(console, argv[1],
                                    CheckedInstaller {std::move(*installer), static_cast<std::uint64_t>(info->st_size)},
                                    FuseCheck::launch_environment());
    if (!installed) {
        std::fputs(installed.error().message.c_str(), stderr);
        return 1;
    }
    std::fprintf(stderr, "installed: %s\n", installed->c_str());
    return 0;
}
