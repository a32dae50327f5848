/*
 * Keeps a network namespace alive through a holder process and lets other programs join it. The
 * constructor forks the holder and waits on a pipe until it reports its loopback up, so a
 * constructed object is ready for use. Both path() and enter() refer to the namespace by the
 * holder's process id, so they work only while the holder runs: until destruction or the end of
 * its lifetime.
 */
#include "support/network_namespace.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test_support {

namespace {

constexpr char unshare_tool[] = "/usr/bin/unshare";
constexpr char nsenter_tool[] = "/usr/bin/nsenter";

// Waits up to 10 seconds for the holder's line that the loopback is up.
bool read_ready(int fd)
{
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd polled {fd, POLLIN, 0};
        const int ready = ::poll(&polled, 1, 10000);
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[64];
        const ssize_t got = ready > 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        // Covers a timeout, an error and end of file, which comes when the holder exits without
        // reporting.
        if (got <= 0)
            return false;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line == "up\n";
}

} // namespace

bool network_namespaces_available()
{
    if (::geteuid() != 0 || ::access(unshare_tool, X_OK) != 0 || ::access(nsenter_tool, X_OK) != 0)
        return false;
    // The probe also needs a working ip command, as the holder does.
    ChildOptions probe;
    probe.argv = {unshare_tool, "--net", "--", "/bin/sh", "-c", "ip link set lo up"};
    return run_child(probe).exit_code() == 0;
}

NetworkNamespace::NetworkNamespace(std::chrono::seconds lifetime)
{
    // Close-on-exec keeps the pipe out of other programs; the copy that dup2 makes as the holder's
    // standard output stays open.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // exec lets sleep take over the shell's process id, and its time limit ends the holder even if
    // the destructor never runs.
    const std::string script = "ip link set lo up && echo up && exec sleep " + std::to_string(lifetime.count());
    holder_ = ::fork();
    if (holder_ < 0)
        throw std::runtime_error("fork failed");
    if (holder_ == 0) {
        ::dup2(ready[1], 1);
        // unshare(1) execs the shell in the new namespace: the holder's id stays the same.
        const char* argv[] = {unshare_tool, "--net", "--", "/bin/sh", "-c", script.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(ready[1]);
    // The write end is closed first, otherwise this process would hold the pipe open and never see
    // end of file.
    const bool up = read_ready(ready[0]);
    ::close(ready[0]);
    if (!up) {
        ::kill(holder_, SIGKILL);
        ::waitpid(holder_, nullptr, 0);
        // The destructor does not run when a constructor throws, hence the kill and wait above.
        throw std::runtime_error("no network namespace with its loopback up");
    }
}

NetworkNamespace::~NetworkNamespace()
{
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
}

std::filesystem::path NetworkNamespace::path() const { return "/proc/" + std::to_string(holder_) + "/ns/net"; }

ChildOptions NetworkNamespace::enter(ChildOptions run) const
{
    std::vector<std::string> argv = {nsenter_tool, "--net=" + path().string(), "--"};
    argv.insert(argv.end(), run.argv.begin(), run.argv.end());
    run.argv = std::move(argv);
    return run;
}

} // namespace corvane::test_support
