/*
 * Starts child processes with posix_spawn and reaps them with waitpid. start prepares what the
 * child needs beforehand, as spawn attributes, file actions and two null-terminated pointer
 * arrays, and turns the error numbers its helpers return into OsError. From then on pid_ is the
 * state that counts: a positive value means a child still has to be waited for. wait, try_wait,
 * move assignment and the destructor all go by it, so a child once reaped is not waited for again.
 */
#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace corvane {

namespace {

// The spawn attribute and file-action objects, destroyed on every path.
class SpawnSetup {
public:
    // Either init can fail on its own, so each has its own flag, and the destructor destroys just
    // what was set up.
    SpawnSetup()
    {
        actions_ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attributes_ready_ = ::posix_spawnattr_init(&attributes_) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup()
    {
        if (actions_ready_)
            ::posix_spawn_file_actions_destroy(&actions_);
        if (attributes_ready_)
            ::posix_spawnattr_destroy(&attributes_);
    }

    [[nodiscard]] bool ready() const { return actions_ready_ && attributes_ready_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_ {};
    posix_spawnattr_t attributes_ {};
    bool actions_ready_ = false;
    bool attributes_ready_ = false;
};

// The child starts as a program that was run from a plain shell would: nothing blocked,
// and the signals the installer handles specially back at their default action.
int reset_signals(posix_spawnattr_t* attributes)
{
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Only signals in this set are reset; an ignored signal outside it stays ignored across the
    // exec.
    for (const int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal_number);
    if (const int error = ::posix_spawnattr_setsigmask(attributes, &empty); error != 0)
        return error;
    if (const int error = ::posix_spawnattr_setsigdefault(attributes, &defaults); error != 0)
        return error;
    // The setters above merely store their sets: without these two flags posix_spawn would pay
    // them no attention.
    return ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

int add_stream_actions(posix_spawn_file_actions_t* actions, const SpawnOptions& options)
{
    const std::pair<int, StreamTarget> streams[] = {
        {STDIN_FILENO, options.standard_input},
        {STDOUT_FILENO, options.standard_output},
        {STDERR_FILENO, options.standard_error},
    };
    for (const auto& [fd, target] : streams) {
        if (target != StreamTarget::null_device)
            continue;
        // The open lands on the stream's own number: with standard_output at null_device,
        // descriptor 1 of the child becomes /dev/null, write-only. The mode argument is 0 because
        // nothing is created.
        const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        if (const int error = ::posix_spawn_file_actions_addopen(actions, fd, "/dev/null", flags, 0); error != 0)
            return error;
    }
    return 0;
}

// The inherited environment with the changes applied: a changed name is dropped from the
// inherited part and appended with its new value.
std::vector<std::string> child_environment(const SpawnOptions& options)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // "PATH=/usr/bin" gives the name "PATH". An entry without "=" counts as a name as a whole,
        // since find then returns npos and substr takes everything.
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& change : options.environment_changes)
            replaced = replaced || change.name == name;
        if (!replaced)
            entries.emplace_back(text);
    }
    for (const auto& [name, value] : options.environment_changes)
        entries.push_back(name + "=" + value);
    return entries;
}

// Builds the null-terminated array that exec expects. The pointers lead into the strings
// themselves, so the vector must outlive them and stay unchanged: growing it could move short
// strings, whose characters lie inside the string object.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

OsResult<ChildProcess> ChildProcess::start(const SpawnOptions& options)
{
    SpawnSetup setup;
    // The init calls' own codes are not kept; running out of memory is the failure POSIX names for
    // both.
    if (!setup.ready())
        return std::unexpected(OsError{ENOMEM});
    if (const int error = reset_signals(setup.attributes()); error != 0)
        return std::unexpected(OsError{error});
    // File actions run in the child, in the order added and before the exec, so a relative program
    // path containing a slash is resolved from this folder, not from ours.
    if (!options.current_folder.empty()) {
        const int error = ::posix_spawn_file_actions_addchdir_np(setup.actions(), options.current_folder.c_str());
        if (error != 0)
            return std::unexpected(OsError{error});
    }
    if (const int error = add_stream_actions(setup.actions(), options); error != 0)
        return std::unexpected(OsError{error});
    // Descriptors that another part of the process (a library, another thread) opened without
    // close-on-exec, such as network connections, must not reach the child.
    if (const int error = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1); error != 0)
        return std::unexpected(OsError{error});

    std::vector<std::string> argument_texts;
    argument_texts.reserve(options.arguments.size() + 1);
    argument_texts.push_back(options.program.native());
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    // Taken only once argument_texts is complete. Program "ls" with the argument "-l" gives "ls",
    // "-l", nullptr.
    std::vector<char*> argv = pointers_to(argument_texts);
    std::vector<std::string> environment_texts = child_environment(options);
    std::vector<char*> envp = pointers_to(environment_texts);

    pid_t pid = -1;
    // posix_spawnp searches the PATH of this process, so a PATH among the environment changes
    // reaches the child but does not affect where the program is found.
    const auto spawn = options.lookup == ProgramLookup::search_path ? ::posix_spawnp : ::posix_spawn;
    if (const int error = spawn(&pid, options.program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                                envp.data());
        error != 0)
        return std::unexpected(OsError{error});
    return ChildProcess(pid);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // The child held so far is waited for first, since overwriting its pid would leave nobody
        // to reap it. The assignment can therefore block until that child ends.
        if (pid_ > 0)
            (void)wait();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0)
        (void)wait();
}

OsResult<int> ChildProcess::wait()
{
    if (pid_ <= 0)
        return std::unexpected(OsError{ECHILD});
    int status = 0;
    for (;;) {
        if (::waitpid(pid_, &status, 0) == pid_)
            break;
        if (errno != EINTR) {
            // ECHILD: nothing left to reap by us, so nothing to do again either.
            const int error = errno;
            // Clearing the pid keeps the destructor from waiting again.
            pid_ = -1;
            return std::unexpected(OsError{error});
        }
    }
    pid_ = -1;
    // This is the raw status, not the exit code: on Linux a child that exits with 3 gives 768,
    // from which WEXITSTATUS takes the 3.
    return status;
}

OsResult<std::optional<int>> ChildProcess::try_wait()
{
    if (pid_ <= 0)
        return std::unexpected(OsError{ECHILD});
    int status = 0;
    for (;;) {
        const pid_t result = ::waitpid(pid_, &status, WNOHANG);
        // With WNOHANG, 0 means that the child exists but has not ended; pid_ stays, so a later
        // call can still reap it.
        if (result == 0)
            return std::optional<int>();
        if (result == pid_) {
            pid_ = -1;
            return std::optional<int>(status);
        }
        // Unlike in wait, an error leaves pid_ as it is, and the destructor still makes its own
        // attempt.
        if (errno != EINTR)
            return std::unexpected(OsError{errno});
    }
}

} // namespace corvane
