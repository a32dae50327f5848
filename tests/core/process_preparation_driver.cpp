// A stand-in for a program of ours, for the tests of the foundation: it prepares the process
// as the installer does and then does one thing named by its argument.
//   interrupt-me       create a lock file in the setup folder as a run that holds the lock
//                      would, the working folder and a watched temporary file held open
//                      ($HOME/partial.new, else in the setup folder), draw progress, say
//                      "ready", sleep
//   show-fds FILE      write where descriptors 0-2 point to FILE
//   clean-old          remove old working folders of other processes and say "done"
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/interrupt_cleanup.h"
#include "core/process_preparation.h"
#include "core/setup_cache_dir.h"
#include "core/status_console.h"
#include "core/work_dir.h"
#include "platform/posix/file_ops.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    prepare_process();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "interrupt-me") {
        const std::filesystem::path lock_path = setup_cache_dir() / "setup.lock";
        if (!create_folders(setup_cache_dir()))
            return 2;
        auto lock = open_file(lock_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (!lock)
            return 2;
        const auto identity = status_of(lock->borrow());
        if (!identity)
            return 2;
        interrupt_cleanup::watch_lock_file(
            HeldLockFile {lock_path, *identity});
        auto work_dir = WorkDir::create();
        if (!work_dir)
            return 2;
        const char* home = std::getenv("HOME");
        const std::filesystem::path temporary = (home != nullptr ? home : setup_cache_dir()) / "partial.new";
        const interrupt_cleanup::WatchedTemporary watch(temporary);
        // Held open, as a replacement holds its new file.
        const auto temporary_file = open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC);
        if (!temporary_file)
            return 2;
        StatusConsole console(stdout);
        interrupt_cleanup::watch_console(&console);
        console.status("Скачиваем Corvane Launcher 1.0…");
        console.progress(1048576, 10485760);
        std::fprintf(stderr, "ready %s\n", work_dir->path().c_str());
        for (;;)
            ::pause();
    }
    if (mode == "show-fds" && argc > 2) {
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
