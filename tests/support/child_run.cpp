/*
 * Starts a program with chosen streams, environment, umask and folder, and collects what it prints
 * and how it ends. The constructor builds the argument and environment arrays before fork and
 * keeps the parent's ends of the streams. Callers may then wait for a marker, type, send signals
 * or poll for the end; text read on the way is kept, and wait() puts it first in the result.
 * wait() also reaps the child and sets pid_ to -1, which tells the destructor that there is
 * nothing left to kill.
 */
#include "support/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/library_set.h"
#include "test_paths.h"

extern char** environ;

namespace corvane::test_support {

bool ChildResult::exited() const { return WIFEXITED(wait_status); }
int ChildResult::exit_code() const { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }
int ChildResult::term_signal() const { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }

RunningChild::RunningChild(const ChildOptions& options)
{
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int terminal_slave = -1;
    if (options.stdout_to == OutputTo::terminal) {
        int master = -1;
        if (::openpty(&master, &terminal_slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        out_pipe[0] = master;
    } else if ((options.stdout_to == OutputTo::pipe || options.stdout_to == OutputTo::broken_pipe)
               && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The read end is closed before fork so that the child has no copy of it either: its writes
    // then find a pipe with no reader.
    if (options.stdout_to == OutputTo::broken_pipe) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // Inherited variables are kept unless options.env names them; a named one is then set below,
    // or left out if its value is nullopt.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!options.env.contains(name))
            env_strings.push_back(entry);
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            env_strings.push_back(name + "=" + *value);
    }
    // Filled only once env_strings is complete, because growing that vector could move the strings
    // and leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = options.argv;
    std::vector<char*> argv;
    for (auto& s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A blocked signal mask and an ignored SIGPIPE would survive execve, so both are reset for
        // the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (options.stdout_to == OutputTo::terminal) {
            ::setsid();
            ::dup2(terminal_slave, 1);
        } else if (options.stdout_to == OutputTo::pipe || options.stdout_to == OutputTo::broken_pipe) {
            ::dup2(out_pipe[1], 1);
        } else {
            ::close(1);
        }
        if (options.close_stderr)
            ::close(2);
        else if (options.stderr_with_stdout)
            ::dup2(1, 2);
        else
            ::dup2(err_pipe[1], 2);
        if (options.close_stdin) {
            ::close(0);
        } else {
            const int null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(null_fd, 0);
        }
        if (options.umask)
            ::umask(*options.umask);
        // Changed before execve, so a relative argv[0] is looked up from cwd. Status 126 tells a
        // failed chdir from 127, a failed execve.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (terminal_slave >= 0)
        ::close(terminal_slave);
    // While the parent held a write end, reading would never reach the end of the stream and
    // wait() would hang.
    if (options.stdout_to == OutputTo::pipe || options.stdout_to == OutputTo::broken_pipe)
        ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

// Leaves -1 in other, so its destructor neither kills the child nor closes the descriptors now
// owned here.
RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)), out_so_far_(std::move(other.out_so_far_)),
      err_so_far_(std::move(other.err_so_far_)), started_(other.started_)
{
}

RunningChild::~RunningChild()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        ::close(out_fd_);
    if (err_fd_ >= 0)
        ::close(err_fd_);
}

// Call it before wait(): that sets pid_ to -1, and kill with -1 addresses every process the caller
// may signal.
void RunningChild::send_signal(int signal_number) const { ::kill(pid_, signal_number); }

namespace {

void read_until(int fd, std::string& so_far, std::string_view marker)
{
    // Text already read counts, so a marker seen earlier returns at once. The loop also stops at
    // the end of the stream or on an error, and the caller is not told which.
    while (fd >= 0 && so_far.find(marker) == std::string::npos) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            so_far.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
}

} // namespace

void RunningChild::wait_for_err(std::string_view marker) { read_until(err_fd_, err_so_far_, marker); }

void RunningChild::wait_for_out(std::string_view marker) { read_until(out_fd_, out_so_far_, marker); }

// Works only with OutputTo::terminal, where out_fd_ is the master side; on the read end of a pipe
// the write fails and this throws.
void RunningChild::type(std::string_view keys) const
{
    if (::write(out_fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type on the terminal");
}

bool RunningChild::ended_within(std::chrono::milliseconds time) const
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        siginfo_t info {};
        // WNOWAIT leaves the ended child for wait() to reap. With WNOHANG waitid also returns 0
        // while the child runs, and si_pid then stays 0, so it is compared too.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ChildResult RunningChild::wait()
{
    ChildResult result;
    result.out = std::move(out_so_far_);
    result.err = std::move(err_so_far_);
    std::string* sinks[2] = {&result.out, &result.err};
    int* fds[2] = {&out_fd_, &err_fd_};
    // Both streams are read as they fill; reading one to its end first could block for good on a
    // child stuck writing to the other's full pipe.
    for (;;) {
        pollfd polled[2];
        int count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] >= 0) {
                polled[count] = {*fds[i], POLLIN, 0};
                // Maps the poll entry back to its stream: with out closed and err open, polled[0]
                // is err and which[0] is 1.
                which[count++] = i;
            }
        }
        if (count == 0)
            break;
        if (::poll(polled, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < count; ++k) {
            if (polled[k].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(polled[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[which[k]]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // A terminal master reports EIO once the child's side is closed.
                ::close(*fds[which[k]]);
                *fds[which[k]] = -1;
            }
        }
    }
    ::waitpid(pid_, &result.wait_status, 0);
    pid_ = -1;
    result.elapsed = std::chrono::steady_clock::now() - started_;
    return result;
}

ChildResult run_child(const ChildOptions& options) { return RunningChild(options).wait(); }

std::string asan_options_with(std::string_view extra)
{
    const char* own = std::getenv("ASAN_OPTIONS");
    // With ASAN_OPTIONS at a=1 and extra b=2 this gives a=1:b=2; unset or empty, just b=2.
    return (own != nullptr && *own != '\0' ? std::string(own) + ":" : std::string()) + std::string(extra);
}

ChildOptions installer_options(const std::filesystem::path& home)
{
    ChildOptions options;
    // The nullopt entries keep the tester's own folders and proxies out of the run. Callers may
    // replace entries afterwards, as for a fixture's proxy.
    options.env = {
        {"HOME", home.string()},
        {"XDG_CACHE_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},
        {"TMPDIR", std::nullopt},
        // A closed loopback port: without a fixture every fetch fails at once, nothing leaves the machine.
        {"HTTPS_PROXY", "http://127.0.0.1:9"},
        {"https_proxy", std::nullopt},
        {"ALL_PROXY", std::nullopt},
        {"all_proxy", std::nullopt},
        {"NO_PROXY", std::nullopt},
        {"no_proxy", std::nullopt},
    };
    start_program(options, Program::installer, test_paths::installer);
    return options;
}

} // namespace corvane::test_support
