#pragma once

#include <filesystem>
#include <optional>

#include "core/instance_lock/lock_file_release.h"

namespace corvane {

class StatusConsole;

// What a run interrupted by SIGINT, SIGTERM or SIGHUP tidies up before it dies: the working
// folder, a temporary file being written and the lock file this run created, and then the
// unfinished progress line, when the terminal takes its erase at once. After that the process
// ends by the same signal, so its caller still sees it.
namespace interrupt_cleanup {

// Blocks the three signals in the calling thread and starts the thread that waits for
// them. Call first thing in main, before any other thread exists, so that every later
// thread inherits the blocked mask. Child processes must be started with the default mask.
// A signal that was ignored when the program started (nohup, trap '' HUP, SIGINT in a
// background job of a script) is left alone and stays ignored. When the thread cannot be
// started (no threads left to this user, no memory), the signals are unblocked again: the
// run goes on, and a signal acts as it would on any program, with nothing tidied up.
void start();

// What is to be tidied; nullopt / nullptr when it is gone again. The lock file is let go as
// release_lock_file does it.
void watch_lock_file(std::optional<HeldLockFile> lock);
void watch_work_dir(std::optional<std::filesystem::path> path);
void watch_console(const StatusConsole* console);

// Watches a temporary file, such as a ".new" copy about to be renamed into place, for as
// long as the object lives: an interrupt meanwhile removes it while it is a file this process
// holds open (its own, never another run's that took the name). A path that does not (yet, or
// any more) exist is no harm.
class WatchedTemporary {
public:
    explicit WatchedTemporary(std::filesystem::path path);
    WatchedTemporary(const WatchedTemporary&) = delete;
    WatchedTemporary& operator=(const WatchedTemporary&) = delete;
    ~WatchedTemporary();
};

// Holds the tidy-up off while it lives, on the thread that made it; an interrupt that comes
// meanwhile is acted on when the hold ends. Creating something and watching it under one
// hold (or removing it and forgetting it) leaves no moment at which an interrupt would leave
// it behind; creating inside the working folder under a hold cannot bring the folder back
// after the tidy-up has removed it. The watch functions may be called under a hold.
class Hold {
public:
    Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
};

} // namespace interrupt_cleanup

} // namespace corvane
