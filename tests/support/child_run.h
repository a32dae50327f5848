#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test_support {

// broken_pipe: a pipe whose reader has already gone.
enum class OutputTo { pipe, terminal, closed, broken_pipe };

struct ChildOptions {
    std::vector<std::string> argv;  // argv[0] is the program path
    // Environment changes on top of the test's own environment; nullopt unsets.
    std::map<std::string, std::optional<std::string>> env;
    std::filesystem::path cwd;      // empty: the test's own
    OutputTo stdout_to = OutputTo::pipe;
    // Standard error on the same pipe or terminal as standard output, so that `out` holds
    // both in the order they arrived; `err` stays empty.
    bool stderr_with_stdout = false;
    bool close_stdin = false;
    bool close_stderr = false;
    std::optional<mode_t> umask;
};

struct ChildResult {
    std::string out;  // what the child wrote to standard output (pipe or terminal)
    std::string err;
    int wait_status = 0;
    std::chrono::steady_clock::duration elapsed {};

    [[nodiscard]] bool exited() const;
    [[nodiscard]] int exit_code() const;     // -1 when it did not exit normally
    [[nodiscard]] int term_signal() const;   // 0 when it was not killed by a signal
};

// A started child whose output is collected until it ends.
class RunningChild {
public:
    explicit RunningChild(const ChildOptions& options);
    RunningChild(RunningChild&&) noexcept;
    RunningChild(const RunningChild&) = delete;
    ~RunningChild();  // kills and reaps a child that is still running

    [[nodiscard]] pid_t pid() const { return pid_; }
    void send_signal(int signal_number) const;
    // Reads standard error until it holds marker (or ends); wait() still returns all of it.
    void wait_for_err(std::string_view marker);
    // The same for standard output (a pipe or a terminal).
    void wait_for_out(std::string_view marker);
    // Types keys on the terminal that is standard output (Ctrl-S "\x13" stops its output,
    // Ctrl-Q "\x11" lets it go on).
    void type(std::string_view keys) const;
    // Whether the child has ended within that time; it stays to be reaped by wait().
    [[nodiscard]] bool ended_within(std::chrono::milliseconds time) const;
    // Collects output until both streams end, then reaps the child.
    ChildResult wait();

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_so_far_;
    std::string err_so_far_;
    std::chrono::steady_clock::time_point started_;
};

ChildResult run_child(const ChildOptions& options);

// ASAN_OPTIONS for a child of a sanitized test build: the test's own with `extra` added, for
// a child that runs where the sanitizer cannot work as usual (under strace, with no threads
// to spare, with a library preloaded). Other builds ignore the variable.
[[nodiscard]] std::string asan_options_with(std::string_view extra);

// The installer's test build (or the library set's build, see library_set.h), run with HOME set to home and nothing else of the caller's
// setup folders (XDG_CACHE_HOME, TMPDIR, proxies) leaking in. HTTPS_PROXY points at a closed
// loopback port; tests with a server replace it.
ChildOptions installer_options(const std::filesystem::path& home);

} // namespace corvane::test_support
