#include "core/interrupt_cleanup.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "core/status_console.h"
#include "platform/posix/file_ops.h"

namespace corvane::interrupt_cleanup {

namespace {

// A recursive mutex whose lock and unlock never throw, unlike std::recursive_mutex's lock:
// the tidy-up takes it and must not fail. Recursive, because a thread under a Hold registers
// what it has just created.
class RecursiveLock {
public:
    void lock() noexcept { (void)::pthread_mutex_lock(&mutex_); }
    void unlock() noexcept { (void)::pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

struct Watched {
    RecursiveLock mutex;
    std::optional<HeldLockFile> lock_file;
    std::optional<std::filesystem::path> work_dir;
    std::optional<std::filesystem::path> temporary_file;
    const StatusConsole* console = nullptr;
};

Watched& watched()
{
    // Never destroyed: the waiting thread may still use it while the process exits. Made in
    // static storage, so that making it cannot fail.
    alignas(Watched) static unsigned char storage[sizeof(Watched)];
    static Watched* instance = new (storage) Watched;
    return *instance;
}

// The signals waited for: those of the three that were not ignored when the program started.
// An ignored one must stay out of the blocked set: Linux queues a blocked signal even while it
// is ignored, and sigwait would take it.
sigset_t waited_signals;

void choose_waited_signals()
{
    sigemptyset(&waited_signals);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&waited_signals, signal_number);
    }
}

// Removes what stands at `path` (a link itself, never what it points to) only while this
// process holds that very file open on a descriptor: a temporary of its own making, never one
// that another run put at the name. Where /proc is not mounted it removes nothing, and the
// next replacement takes the leftover away.
void remove_if_held_here(const std::filesystem::path& path) noexcept
{
    const auto there = link_status_of(path);
    if (!there)
        return;
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return;
    bool held = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        struct stat info {};
        if (entry->d_name[0] != '.' && ::fstat(std::atoi(entry->d_name), &info) == 0 && same_file(info, *there)) {
            held = true;
            break;
        }
    }
    ::closedir(descriptors);
    if (held)
        remove_file_quietly(path);
}

// Blanks the progress line, but only when the terminal takes the text at once: with its output
// stopped (Ctrl-S) a write would wait for as long as the user lets it, and the erase is only
// cosmetic.
void blank_progress_without_waiting(const StatusConsole& console) noexcept
{
    if (!console.is_terminal() || console.drawn_width() == 0)
        return;
    pollfd output {STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0)
        (void)write_all(BorrowedFd(STDOUT_FILENO), StatusConsole::Blanking(console.drawn_width()).text());
}

// Only calls that cannot throw: an exception here would abort the process and leave the
// lock file behind. What other runs depend on goes first; the terminal last.
[[noreturn]] void tidy_up_and_die(int signal_number) noexcept
{
    Watched& state = watched();
    // Held until the end, so nothing is registered or released behind our back.
    state.mutex.lock();
    if (state.work_dir) {
        // The main thread may still be creating files in it; a few passes catch those.
        for (int pass = 0; pass < 3 && link_status_of(*state.work_dir); ++pass)
            remove_tree_quietly(*state.work_dir);
    }
    if (state.temporary_file)
        remove_if_held_here(*state.temporary_file);
    if (state.lock_file)
        release_lock_file(*state.lock_file);
    if (state.console != nullptr)
        blank_progress_without_waiting(*state.console);

    ::signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number); // not reached: the default action ends the process
}

void* wait_for_interrupt(void*) noexcept
{
    int signal_number = 0;
    while (::sigwait(&waited_signals, &signal_number) != 0) {
    }
    tidy_up_and_die(signal_number);
}

} // namespace

void start()
{
    choose_waited_signals();
    watched();
    if (sigisemptyset(&waited_signals))
        return;
    ::pthread_sigmask(SIG_BLOCK, &waited_signals, nullptr);
    pthread_t thread {};
    if (::pthread_create(&thread, nullptr, wait_for_interrupt, nullptr) != 0) {
        // No one would wait for the signals: let them act as they would on any program.
        ::pthread_sigmask(SIG_UNBLOCK, &waited_signals, nullptr);
        return;
    }
    ::pthread_detach(thread);
}

void watch_lock_file(std::optional<HeldLockFile> lock)
{
    std::lock_guard guard(watched().mutex);
    watched().lock_file = std::move(lock);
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
