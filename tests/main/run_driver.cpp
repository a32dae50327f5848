// A stand-in for the installer's run, for the tests of the run spine: it prepares the process
// as the installer does and then does one thing named by its argument.
//   lock-and-hold MS   take the lock, say "held" or "busy", keep it for MS milliseconds
//   interrupt-me       take the lock, create the working folder and a watched temporary file
//                      ($HOME/partial.new), draw progress, say "ready", sleep
//   show-fds           print where descriptors 0-2 point
//   clean-old          remove old working folders of other processes and say "done"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/interrupt_cleanup.h"
#include "core/status_console.h"
#include "core/work_dir.h"
#include "main/instance_lock.h"
#include "main/process_start.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    prepare_process();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lock-and-hold" && argc > 2) {
        auto lock = InstanceLock::take();
        std::printf("%s\n", !lock ? "busy" : lock->held() ? "held" : "not held");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
        return 0;
    }
    if (mode == "interrupt-me") {
        auto lock = InstanceLock::take();
        auto work_dir = WorkDir::create();
        if (!lock || !lock->held() || !work_dir)
            return 2;
        const std::filesystem::path temporary = std::filesystem::path(std::getenv("HOME")) / "partial.new";
        const interrupt_cleanup::WatchedTemporary watch(temporary);
        std::fclose(std::fopen(temporary.c_str(), "w"));
        StatusConsole console(stdout);
        interrupt_cleanup::watch_console(&console);
        console.status("Скачиваем Corvane Launcher 1.0…");
        console.progress(1048576, 10485760);
        std::fprintf(stderr, "ready %s\n", work_dir->path().c_str());
        for (;;)
            ::pause();
    }
    if (mode == "show-fds") {
        std::string text;
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code error;
            text += std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string() + "\n";
        }
        const std::filesystem::path out = argv[2];
        FILE* file = std::fopen(out.c_str(), "w");
        std::fputs(text.c_str(), file);
        std::fclose(file);
        return 0;
    }
    if (mode == "clean-old") {
        remove_old_work_dirs();
        std::printf("done %d\n", static_cast<int>(::getpid()));
        return 0;
    }
    return 3;
}
