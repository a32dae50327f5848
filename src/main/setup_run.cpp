#include "main/setup_run.h"

#include <cstdio>

#include "core/file_age.h"
#include "core/instance_lock/instance_lock.h"
#include "core/interrupt_cleanup.h"
#include "core/status_console.h"
#include "core/terminal_text.h"
#include "core/work_dir.h"
#include "install/pipeline.h"
#include "main/error_screen.h"

namespace corvane {

int run_setup()
{
    InstanceLock lock = InstanceLock::take(wall_clock_now());
    if (lock.outcome() == LockOutcome::busy) {
        write_terminal_text(stderr, busy_message);
        std::fputc('\n', stderr);
        return 1;
    }
    remove_old_work_dirs();
    write_terminal_text(stdout, "Corvane Launcher — установка\n");

    StatusConsole console(stdout);
    interrupt_cleanup::watch_console(&console);
    // A lock whose flock another process held when it was made is locked as soon as it can be.
    const Result<> outcome = run_install_pipeline(console, [&lock] { lock.try_again(); });
    console.clear();
    // On a terminal the blanking must reach it before the error screen, which goes to the
    // other stream: otherwise the half-drawn progress line stays standing above the screen.
    std::fflush(stdout);
    interrupt_cleanup::watch_console(nullptr);
    if (!outcome)
        write_error_screen(outcome.error().message);
    lock.release();
    return outcome ? 0 : 1;
}

} // namespace corvane
