/*
 * Splits a wait status into a normal exit or a death by signal and words each; status 139, for
 * example, gives "signal: 11 (SIGSEGV) (core dumped)".
 */
#include "install/launch/exit_status_text.h"

#include <sys/wait.h>

#include <array>
#include <string_view>

namespace corvane {

namespace {

// Linux x86-64 numbering; written out so the text does not depend on the C library.
constexpr std::array<std::string_view, 32> signal_names {
    "",        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",  "SIGBUS",
    "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM",  "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP",   "SIGTTIN", "SIGTTOU",  "SIGURG",
    "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH",  "SIGIO",   "SIGPWR",   "SIGSYS",
};

} // namespace

std::string exit_status_text(int wait_status)
{
    if (WIFEXITED(wait_status))
        return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
    // Meaningful only for a child that has ended; a stopped or continued status must not be passed
    // in.
    const int signal_number = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(signal_number);
    // Keeps the index inside the table and off its empty entry 0; a real-time signal such as 34 is
    // shown by number alone.
    if (signal_number >= 1 && signal_number <= 31)
        text += " (" + std::string(signal_names[static_cast<std::size_t>(signal_number)]) + ")";
    if (WCOREDUMP(wait_status))
        text += " (core dumped)";
    return text;
}

} // namespace corvane
