#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/os_error.h"

namespace corvane {

enum class ProgramLookup {
    exact_path,  // the program is a path, used as it is
    search_path, // a name without "/" is looked up in the PATH of this process
};

enum class StreamTarget {
    inherit,     // the child shares our descriptor
    null_device, // the child's descriptor is opened on /dev/null
};

// One variable of a child's environment.
struct EnvironmentSetting {
    std::string name;
    std::string value;
};

// How to start a child process. The child gets an argument vector, never a shell line.
struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> arguments; // after argv[0], which is the program as given
    ProgramLookup lookup = ProgramLookup::exact_path;
    // Set on top of the inherited environment, replacing inherited values of the same name.
    std::vector<EnvironmentSetting> environment_changes;
    std::filesystem::path current_folder; // empty: ours
    StreamTarget standard_input = StreamTarget::inherit;
    StreamTarget standard_output = StreamTarget::inherit;
    StreamTarget standard_error = StreamTarget::inherit;
};

// A started child. It is either waited for (wait, or a try_wait that saw it end) or
// deliberately detached; the destructor waits for one that is neither, so that no child
// is left behind unreaped by accident.
//
// Every child starts with descriptors 0 to 2 only, whatever else this process has open, with
// an empty signal mask and with the default action for SIGPIPE, SIGINT, SIGTERM and SIGHUP:
// the installer blocks the last three in all its threads and ignores SIGPIPE, and both would
// otherwise carry over into programs that do not expect it.
class ChildProcess {
public:
    // posix_spawn(3). An exec failure (missing file, no execute permission, a noexec
    // mount) comes back here as its errno.
    [[nodiscard]] static OsResult<ChildProcess> start(const SpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Blocks until the child ends; returns its wait status (see waitpid(2)). Fails with
    // ECHILD when there is no child left to wait for.
    [[nodiscard]] OsResult<int> wait();

    // One non-blocking look: nullopt while the child runs, else its wait status. A child
    // seen to end is reaped and needs nothing more.
    [[nodiscard]] OsResult<std::optional<int>> try_wait();

    // Gives the child up: it keeps running and is never waited for by this object.
    void detach() { pid_ = -1; }

    [[nodiscard]] pid_t id() const { return pid_; }

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    pid_t pid_ = -1; // -1 once reaped or detached
};

} // namespace corvane
