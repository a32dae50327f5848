#include "core/interrupt_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/status_console.h"
#include "platform/posix/file_ops.h"

namespace corvane::interrupt_cleanup {

namespace {

struct Watched {
    // Recursive: a thread under a Hold registers what it has just created.
    std::recursive_mutex mutex;
    std::optional<std::filesystem::path> lock_file;
    std::optional<std::filesystem::path> work_dir;
    std::optional<std::filesystem::path> temporary_file;
    const StatusConsole* console = nullptr;
};

Watched& watched()
{
    // Never destroyed: the waiting thread may still use it while the process exits.
    static Watched* instance = new Watched;
    return *instance;
}

sigset_t interrupt_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void tidy_up_and_die(int signal_number)
{
    Watched& state = watched();
    // Held until the end, so nothing is registered or released behind our back.
    state.mutex.lock();
    if (state.console != nullptr && state.console->is_terminal() && state.console->drawn_width() > 0)
        (void)write_all(STDOUT_FILENO, StatusConsole::blanking_text(state.console->drawn_width()));
    if (state.work_dir) {
        // The main thread may still be creating files in it; a few passes catch those.
        for (int pass = 0; pass < 3 && std::filesystem::exists(*state.work_dir); ++pass)
            remove_tree_quietly(*state.work_dir);
    }
    if (state.temporary_file)
        remove_file_quietly(*state.temporary_file);
    if (state.lock_file)
        remove_file_quietly(*state.lock_file);

    ::signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number); // not reached: the default action ends the process
}

} // namespace

void start()
{
    const sigset_t signals = interrupt_signals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    watched();
    std::thread([signals] {
        int signal_number = 0;
        while (::sigwait(&signals, &signal_number) != 0) {
        }
        tidy_up_and_die(signal_number);
    }).detach();
}

void watch_lock_file(std::optional<std::filesystem::path> path)
{
    std::lock_guard guard(watched().mutex);
    watched().lock_file = std::move(path);
}

void watch_work_dir(std::optional<std::filesystem::path> path)
{
    std::lock_guard guard(watched().mutex);
    watched().work_dir = std::move(path);
}

void watch_console(const StatusConsole* console)
{
    std::lock_guard guard(watched().mutex);
    watched().console = console;
}

WatchedTemporary::WatchedTemporary(std::filesystem::path path)
{
    std::lock_guard guard(watched().mutex);
    watched().temporary_file = std::move(path);
}

WatchedTemporary::~WatchedTemporary()
{
    std::lock_guard guard(watched().mutex);
    watched().temporary_file.reset();
}

Hold::Hold() { watched().mutex.lock(); }

Hold::~Hold() { watched().mutex.unlock(); }

} // namespace corvane::interrupt_cleanup
