// Runs the launcher start in a process prepared as the installer prepares its own, so tests
// can give it its own environment and mount namespace and see exactly what it prints.
//   launcher_start_driver APPIMAGE      LauncherStart::run with FuseCheck's answer of the moment
#include "core/process_preparation.h"
#include "core/status_console.h"
#include "install/launch/launcher_start.h"
#include "platform/appimage/fuse_check.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    prepare_process();
    if (argc != 2)
        return 64;
    StatusConsole console(stdout);
    LauncherStart::run(console, argv[1], FuseCheck::launch_environment());
    return 0;
}
