#include "support/schedule_explorer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/schedule_protocol.h"
#include "support/temp_home.h"
#include "test_paths.h"

extern char** environ;

namespace corvane::test_support {

namespace {

namespace fs = std::filesystem;
namespace protocol = schedule_protocol;

// How long a process may take to reach its next step before it counts as hanging there.
constexpr int step_patience_ms = 20000;
// How far the clock of a spinning process moves on when it is let go on.
constexpr long long spin_advance_ns = 10'000'000'000;
constexpr std::size_t longest_schedule = 3000;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("schedule explorer: " + what); }

std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// The numbers the processes see for the inodes of the sandbox's device: the lowest free one
// for each inode as it first shows up, free again once nothing names or holds it.
class InodeNumbers {
public:
    using Live = std::function<std::set<std::pair<dev_t, ino_t>>()>;

    InodeNumbers(dev_t dev, Live live) : dev_(dev), live_(std::move(live)) {}

    [[nodiscard]] dev_t dev() const { return dev_; }

    unsigned long long shown(dev_t dev, ino_t ino)
    {
        if (dev != dev_ || ino == 0)
            return 0;
        const auto known = numbers_.find({dev, ino});
        if (known != numbers_.end())
            return known->second;
        const auto live = live_();
        for (auto it = numbers_.begin(); it != numbers_.end();)
            it = live.contains(it->first) ? std::next(it) : numbers_.erase(it);
        std::set<unsigned long long> taken;
        for (const auto& [file, number] : numbers_)
            taken.insert(number);
        unsigned long long number = first_number;
        while (taken.contains(number))
            ++number;
        numbers_[{dev, ino}] = number;
        return number;
    }

    // The number of what stands at the path (not following a link), 0 for nothing.
    unsigned long long of_path(const fs::path& path)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return 0;
        return shown(info.st_dev, info.st_ino);
    }

private:
    static constexpr unsigned long long first_number = 1000;
    dev_t dev_;
    Live live_;
    std::map<std::pair<dev_t, ino_t>, unsigned long long> numbers_;
};

struct Decision {
    int process = 0;
    bool kill = false;
    bool operator==(const Decision&) const = default;
};

// A schedule still to explore: the decisions that begin it, and the processes whose pending
// steps are asleep at its last decision (sleep sets, after Godefroid): orders that only swap
// commuting steps are explored once.
struct Work {
    std::vector<Decision> prefix;
    std::vector<int> asleep;
};

// What a step reads or changes: a name ("n:" and the path), a file ("i:" and its inode number)
// or the flock of a file ("l:"). Two steps of different processes commute unless one changes
// what the other touches.
struct Access {
    std::string object;
    bool changes = false;
};

struct Pending {
    bool point = false;
    std::string call;
    long flags = 0;
    unsigned long long descriptor_file = 0;  // the inode of the descriptor it works on
    std::vector<std::string> targets;
    std::vector<Access> accesses;
    bool touches_everything = false;  // a program's own step: ordered against every other
};

bool depend(const Pending& a, const Pending& b)
{
    if (a.touches_everything || b.touches_everything)
        return true;
    for (const Access& x : a.accesses) {
        for (const Access& y : b.accesses) {
            if (x.object == y.object && (x.changes || y.changes))
                return true;
        }
    }
    return false;
}

struct Process {
    pid_t pid = -1;
    int pidfd = -1;
    int socket = -1;
    bool alive = false;
    std::optional<Pending> pending;
    std::optional<std::size_t> last_step;  // index in the run of its latest step
};

bool same_call(const Pending& pending, const ScheduledStep& step)
{
    return !pending.point && pending.call == step.call && pending.targets == step.targets
        && pending.flags == step.flags;
}

bool changes_nothing(const ScheduledStep& step)
{
    static const std::set<std::string> looks = {"stat", "lstat", "fstat", "fstatat", "statx"};
    if (step.call == "exit" || step.call == "kill" || step.call == "point")
        return false;
    return step.result < 0 || looks.contains(step.call) || (step.call == "open" && (step.flags & O_CREAT) == 0);
}

void close_quietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

FolderListing list_folder(const fs::path& folder, InodeNumbers& inodes)
{
    FolderListing listing;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return listing;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::lstat((folder / name).c_str(), &info) != 0)
            continue;
        listing[name] = FolderEntry {inodes.shown(info.st_dev, info.st_ino), info.st_mode, info.st_mtim};
    }
    ::closedir(dir);
    return listing;
}

void add_tree(const fs::path& path, std::set<std::pair<dev_t, ino_t>>& live)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return;
    live.insert({info.st_dev, info.st_ino});
    if (!S_ISDIR(info.st_mode))
        return;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path, error))
        add_tree(entry.path(), live);
}

void add_descriptors(const fs::path& fd_folder, std::set<std::pair<dev_t, ino_t>>& live)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fd_folder, error)) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0)
            live.insert({info.st_dev, info.st_ino});
    }
}

// Starts `argv` with `env` added to the test's own environment, standard input and output
// on /dev/null and standard error into `err`.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& err)
{
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!env.contains(entry.substr(0, entry.find('='))))
            env_strings.push_back(entry);
    }
    for (const auto& [name, value] : env)
        env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_strings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = argv;
    std::vector<char*> arguments;
    for (auto& word : argv_strings)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        fail("cannot start " + argv[0] + ": " + std::strerror(spawned));
    return pid;
}

// One process of the scenario held before its main (see CORVANE_SCHEDULE_ZYGOTE), which
// forks a fresh copy for each schedule.
class Zygote {
public:
    Zygote(const ScheduledProcess& wanted, std::map<std::string, std::string> env, int listener, const fs::path& err,
           bool without_proc)
    {
        for (const auto& [name, value] : wanted.env)
            env.emplace(name, value);
        env["CORVANE_SCHEDULE_ZYGOTE"] = "1";
        // Every symbol bound once, in the zygote, rather than by each copy as it first calls it.
        env["LD_BIND_NOW"] = "1";
        std::vector<std::string> argv = wanted.argv;
        if (without_proc) {
            // unshare and the shell exec in turn, so the zygote keeps the process id spawned;
            // only the program itself gets the shim.
            env["CORVANE_SCHEDULE_PRELOAD"] = env["LD_PRELOAD"];
            env.erase("LD_PRELOAD");
            env.erase("CORVANE_SCHEDULE_ZYGOTE");
            argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "umount -l /proc && exec env LD_PRELOAD=\"$CORVANE_SCHEDULE_PRELOAD\" CORVANE_SCHEDULE_ZYGOTE=1 "
                    "\"$@\"",
                    "sh"};
            argv.insert(argv.end(), wanted.argv.begin(), wanted.argv.end());
        }
        pid_ = spawn(argv, env, err);
        pollfd waiting {listener, POLLIN, 0};
        if (::poll(&waiting, 1, step_patience_ms) != 1)
            fail(wanted.argv[0] + " never became a zygote; see " + err.string());
        socket_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket_ < 0 || answer() != "zygote " + std::to_string(pid_))
            fail("a stranger connected");
    }

    Zygote(const Zygote&) = delete;
    Zygote& operator=(const Zygote&) = delete;

    ~Zygote()
    {
        ::close(socket_);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    // A copy with `env` added to its environment.
    pid_t fork_one(const std::map<std::string, std::string>& env)
    {
        std::string command = "fork";
        for (const auto& [name, value] : env)
            command += "\n" + name + "=" + value;
        if (::send(socket_, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size()))
            fail("the zygote is gone");
        const auto words = words_of(answer());
        if (words.size() != 2 || words[0] != "forked")
            fail("the zygote did not fork");
        return static_cast<pid_t>(std::stol(words[1]));
    }

private:
    std::string answer() const
    {
        pollfd waiting {socket_, POLLIN, 0};
        char message[protocol::largest_message];
        const ssize_t got =
            ::poll(&waiting, 1, step_patience_ms) == 1 ? ::recv(socket_, message, sizeof message, 0) : -1;
        return got > 0 ? std::string(message, static_cast<std::size_t>(got)) : std::string();
    }

    pid_t pid_ = -1;
    int socket_ = -1;
};

// Waits until the process, not a child of ours, has ended: its descriptors, and the locks on
// them, are gone by then.
void wait_for_end(int pidfd)
{
    pollfd ended {pidfd, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
}

// Keeps this process, and the processes it starts, on one processor for as long as it lives:
// one process runs at a time anyway, and a hand-over on one processor is several times quicker
// than waking another. Explorers running at once take different processors where they can:
// each claims one by an abstract socket name of its own, which goes when the process does.
class OneProcessor {
public:
    OneProcessor()
    {
        ::sched_getaffinity(0, sizeof before_, &before_);
        const int count = CPU_COUNT(&before_);
        const int here = ::sched_getcpu();
        int chosen = here;
        for (int offset = 0; offset < CPU_SETSIZE && count > 0; ++offset) {
            const int cpu = (here + offset) % CPU_SETSIZE;
            if (CPU_ISSET(cpu, &before_) && claim(cpu)) {
                chosen = cpu;
                break;
            }
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(chosen, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    ~OneProcessor()
    {
        ::sched_setaffinity(0, sizeof before_, &before_);
        if (claim_ >= 0)
            ::close(claim_);
    }

private:
    bool claim(int cpu)
    {
        const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string name = "corvane-schedule-cpu-" + std::to_string(::getuid()) + "-" + std::to_string(cpu);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (socket >= 0 && ::bind(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            claim_ = socket;
            return true;
        }
        if (socket >= 0)
            ::close(socket);
        return false;
    }

    cpu_set_t before_;
    int claim_ = -1;
};

class ScheduleRunner {
public:
    ScheduleRunner(const Scenario& scenario, std::optional<int> bound, const fs::path& sandbox, int listener,
                   std::vector<std::unique_ptr<Zygote>>& zygotes)
        : scenario_(scenario), bound_(bound), listener_(listener), zygotes_(zygotes), sandbox_(sandbox),
          folder_(sandbox_ / scenario.folder),
          inodes_(device_of(sandbox.parent_path()), [this] { return live_inodes(); })
    {
    }

    ScheduleRunner(const ScheduleRunner&) = delete;

    ~ScheduleRunner()
    {
        for (Process& process : processes_) {
            if (process.alive) {
                ::kill(process.pid, SIGKILL);
                wait_for_end(process.pidfd);
            }
            close_quietly(process.socket);
            close_quietly(process.pidfd);
        }
        for (int& fd : start_.held)
            close_quietly(fd);
        std::error_code error;
        fs::remove_all(sandbox_, error);
    }

    // Runs the schedule that `work` begins and the default choices complete: the process that
    // made the last step goes on while it can, else the first that can, of those awake. Fills
    // `choices` with what was decided at each point, `alternatives` with the schedules each
    // point allows besides within the preemption bound, and `beyond_bound` with those it allows
    // only beyond it. False when the schedule turned out to swap commuting steps of one explored
    // already (every process that could go on was asleep).
    bool run(const Work& work, std::vector<Decision>& choices, std::vector<Work>& alternatives,
             std::vector<Work>& beyond_bound)
    {
        fs::create_directories(folder_);
        start_ = scenario_.prepare(sandbox_);
        run_.before = list_folder(folder_, inodes_);
        start_processes();
        int preemptions = 0;
        bool killed = false;
        int current = -1;
        std::set<int> asleep;
        for (std::size_t position = 0;; ++position) {
            std::vector<int> enabled;
            for (std::size_t i = 0; i < processes_.size(); ++i) {
                if (processes_[i].alive && processes_[i].pending)
                    enabled.push_back(static_cast<int>(i));
            }
            if (enabled.empty())
                break;
            if (run_.steps.size() > longest_schedule) {
                hang_ = "a schedule of more than " + std::to_string(longest_schedule) + " steps";
                break;
            }
            if (position + 1 == work.prefix.size())
                asleep.insert(work.asleep.begin(), work.asleep.end());
            const bool current_enabled = std::ranges::find(enabled, current) != enabled.end();
            const bool current_spins = current_enabled && spinning(current);
            const auto cost = [&](const Decision& decision) {
                return !decision.kill && current_enabled && decision.process != current && !current_spins ? 1 : 0;
            };
            Decision chosen;
            if (position < work.prefix.size()) {
                chosen = work.prefix[position];
                if (std::ranges::find(enabled, chosen.process) == enabled.end())
                    fail("a replay took another course at choice " + std::to_string(position) + " (process "
                         + std::to_string(chosen.process) + (chosen.kill ? ", killed" : "") + "):\n"
                         + run_.description());
            } else {
                std::vector<int> awake;
                std::ranges::copy_if(enabled, std::back_inserter(awake), [&](int p) { return !asleep.contains(p); });
                if (awake.empty())
                    return false;
                const bool current_awake = std::ranges::find(awake, current) != awake.end();
                chosen = Decision {current_awake ? current : awake.front(), false};
                std::set<int> explored_before = asleep;
                explored_before.insert(chosen.process);
                const bool may_preempt = !current_enabled || preemptible_here(current);
                for (const int process : awake) {
                    const Decision other {process, false};
                    if (other == chosen || (cost(other) > 0 && !may_preempt))
                        continue;
                    std::vector<Decision> prefix = choices;
                    prefix.push_back(other);
                    Work alternative {std::move(prefix), {explored_before.begin(), explored_before.end()}};
                    if (bound_ && preemptions + cost(other) > *bound_) {
                        beyond_bound.push_back(std::move(alternative));
                        continue;
                    }
                    alternatives.push_back(std::move(alternative));
                    explored_before.insert(process);
                }
                if (scenario_.victim && !killed && std::ranges::find(enabled, *scenario_.victim) != enabled.end()) {
                    std::vector<Decision> prefix = choices;
                    prefix.push_back(Decision {*scenario_.victim, true});
                    alternatives.push_back({std::move(prefix), {}});
                }
            }
            preemptions += cost(chosen);
            choices.push_back(chosen);
            if (chosen.kill) {
                killed = true;
                kill_process(chosen.process);
                current = -1;
                asleep.clear();
                continue;
            }
            const Pending step = *processes_[static_cast<std::size_t>(chosen.process)].pending;
            if (!let_go(chosen.process))
                break;
            current = chosen.process;
            // A process that ended let go of its descriptors and locks: that touches everything.
            const bool ended = !processes_[static_cast<std::size_t>(chosen.process)].alive;
            std::erase_if(asleep, [&](int p) {
                const auto& other = processes_[static_cast<std::size_t>(p)];
                return ended || !other.alive || !other.pending || depend(*other.pending, step);
            });
        }
        for (int& fd : start_.held)
            close_quietly(fd);
        run_.after = list_folder(folder_, inodes_);
        return true;
    }

    [[nodiscard]] const ScheduleRun& result() const { return run_; }

    // Why the schedule could not be completed (a process hung), or empty.
    [[nodiscard]] const std::string& hang() const { return hang_; }

    [[nodiscard]] const fs::path& sandbox() const { return sandbox_; }

private:
    static dev_t device_of(const fs::path& path)
    {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            fail("no " + path.string());
        return info.st_dev;
    }

    std::set<std::pair<dev_t, ino_t>> live_inodes() const
    {
        std::set<std::pair<dev_t, ino_t>> live;
        add_tree(sandbox_, live);
        for (const Process& process : processes_) {
            if (process.alive)
                add_descriptors("/proc/" + std::to_string(process.pid) + "/fd", live);
        }
        for (const int fd : start_.held) {
            struct stat info {};
            if (fd >= 0 && ::fstat(fd, &info) == 0)
                live.insert({info.st_dev, info.st_ino});
        }
        return live;
    }

    // Whether the scenario lets the process be set aside here: just after or just before one
    // of the calls it names.
    bool preemptible_here(int index) const
    {
        if (!scenario_.preemptible)
            return true;
        const Process& process = processes_[static_cast<std::size_t>(index)];
        return scenario_.preemptible(process.pending->call)
            || (process.last_step && scenario_.preemptible(run_.steps[*process.last_step].call));
    }

    // Whether the process would only repeat itself: its pending call is one that failed
    // before, and no process has changed anything since (each has only looked, or failed).
    bool spinning(int index) const
    {
        const Pending& pending = *processes_[static_cast<std::size_t>(index)].pending;
        for (auto step = run_.steps.rbegin(); step != run_.steps.rend() && changes_nothing(*step); ++step) {
            if (step->process == index && same_call(pending, *step) && step->result < 0)
                return true;
        }
        return false;
    }

    // Forks every process from its zygote and waits until each has reached its first step or
    // ended: until then none touches the folder.
    void start_processes()
    {
        processes_.resize(zygotes_.size());
        run_.ends.resize(zygotes_.size());
        for (std::size_t i = 0; i < zygotes_.size(); ++i) {
            Process& process = processes_[i];
            process.pid = zygotes_[i]->fork_one(start_.shim_env);
            process.alive = true;
            process.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
            if (process.pidfd < 0)
                fail("pidfd_open: " + std::string(std::strerror(errno)));
        }
        for (std::size_t settled = 0; settled < zygotes_.size(); ++settled)
            connect_next();
    }

    // Waits until one more of the processes just started either connects and reaches its first
    // step, or ends without one.
    void connect_next()
    {
        std::vector<pollfd> watched {{listener_, POLLIN, 0}};
        std::vector<std::size_t> unsettled;
        for (std::size_t i = 0; i < processes_.size(); ++i) {
            if (processes_[i].alive && processes_[i].socket < 0) {
                watched.push_back({processes_[i].pidfd, POLLIN, 0});
                unsettled.push_back(i);
            }
        }
        if (::poll(watched.data(), watched.size(), step_patience_ms) <= 0)
            fail("a process neither reached a step nor ended");
        if ((watched[0].revents & POLLIN) == 0) {
            for (std::size_t k = 1; k < watched.size(); ++k) {
                if (watched[k].revents != 0) {
                    reap(unsettled[k - 1]);
                    return;
                }
            }
        }
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            fail("accept");
        // A process that takes longer than this to reach its next step hangs there.
        const timeval patience {step_patience_ms / 1000, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char hello[protocol::largest_message];
        const ssize_t got = ::recv(socket, hello, sizeof hello, 0);
        const auto words = words_of(std::string(hello, got > 0 ? static_cast<std::size_t>(got) : 0));
        const auto index = words.size() == 2 && words[0] == "hello"
            ? std::ranges::find_if(processes_, [&](const Process& p) { return std::to_string(p.pid) == words[1]; })
            : processes_.end();
        if (index == processes_.end()) {
            ::close(socket);
            fail("a stranger connected");
        }
        index->socket = socket;
        next_message(static_cast<std::size_t>(index - processes_.begin()));
    }

    // One message from the process, or nullopt when it has closed its end (it ended).
    std::optional<std::string> receive(std::size_t index)
    {
        char message[protocol::largest_message];
        const ssize_t got = ::recv(processes_[index].socket, message, sizeof message, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return std::string("hang");
        if (got <= 0)
            return std::nullopt;
        return std::string(message, static_cast<std::size_t>(got));
    }

    void send(std::size_t index, const std::string& message)
    {
        if (::send(processes_[index].socket, message.data(), message.size(), MSG_NOSIGNAL) < 0)
            fail("send: " + std::string(std::strerror(errno)));
    }

    // Reads what the process does next: waits at a step, or ends. False when it hangs.
    bool next_message(std::size_t index)
    {
        Process& process = processes_[index];
        const auto message = receive(index);
        if (!message) {
            reap(index);
            return true;
        }
        if (*message == "hang") {
            hang_ = "process " + std::to_string(index) + " hung after its step " + describe_last(index);
            return false;
        }
        Pending pending;
        if (message->starts_with("point ")) {
            pending.point = true;
            pending.call = "point";
            pending.targets = {message->substr(6)};
        } else {
            const auto words = words_of(*message);
            if (words.size() < 5 || words[0] != "step")
                fail("a message out of turn: " + *message);
            pending.call = words[1];
            pending.flags = std::stol(words[2]);
            pending.descriptor_file = inodes_.shown(static_cast<dev_t>(std::stoull(words[3])),
                                                    static_cast<ino_t>(std::stoull(words[4])));
            pending.targets.assign(words.begin() + 5, words.end());
        }
        set_accesses(pending);
        process.pending = std::move(pending);
        return true;
    }

    // What the step will read and change, from what stands at its paths now: whatever changes
    // that in between changes a name the step names, and so is ordered against it anyway.
    void set_accesses(Pending& pending)
    {
        if (pending.point) {
            pending.touches_everything = true;
            return;
        }
        const auto add = [&](const std::string& object, bool changes) {
            pending.accesses.push_back({object, changes});
        };
        const auto name = [&](std::size_t i, bool changes) {
            if (i < pending.targets.size())
                add("n:" + pending.targets[i], changes);
        };
        const auto file_at = [&](std::size_t i, bool changes) {
            if (i >= pending.targets.size())
                return;
            if (const auto ino = inodes_.of_path(pending.targets[i]))
                add("i:" + std::to_string(ino), changes);
        };
        const std::string fd_file = "i:" + std::to_string(pending.descriptor_file);
        const bool on_descriptor = pending.descriptor_file != 0;
        const std::string& call = pending.call;
        if (protocol::looks_at_file(call)) {
            if (on_descriptor) {
                add(fd_file, false);
            } else {
                name(0, false);
                file_at(0, false);
            }
        } else if (call == "open") {
            const bool creates = (pending.flags & O_CREAT) != 0 || (pending.flags & O_TMPFILE) == O_TMPFILE;
            if (on_descriptor) {
                add(fd_file, false);
            } else {
                name(0, creates);
                file_at(0, creates);
            }
        } else if (call == "unlink" || call == "unlinkat" || call == "rmdir" || call == "mkdir") {
            name(0, true);
            file_at(0, true);
        } else if (call == "rename") {
            for (std::size_t i = 0; i < 2; ++i) {
                name(i, true);
                file_at(i, true);
            }
        } else if (call == "link") {
            if (on_descriptor)
                add(fd_file, true);
            else
                file_at(0, true);
            name(0, false);
            name(1, true);
        } else if (call == "flock") {
            add("l:" + std::to_string(pending.descriptor_file), true);
        } else if (call == "close") {
            add("l:" + std::to_string(pending.descriptor_file), true);
            add(fd_file, false);
        } else if (call == "utimensat") {
            name(0, false);
            file_at(0, true);
        } else if (on_descriptor) {
            add(fd_file, true);
        } else {
            pending.touches_everything = true;
        }
    }

    std::string describe_last(std::size_t index) const
    {
        const auto& last = processes_[index].last_step;
        return last ? run_.steps[*last].call : std::string("(none)");
    }

    void reap(std::size_t index)
    {
        Process& process = processes_[index];
        wait_for_end(process.pidfd);
        process.alive = false;
        process.pending.reset();
        close_quietly(process.socket);
        close_quietly(process.pidfd);
        ScheduledStep step;
        step.process = static_cast<int>(index);
        step.call = "exit";
        record(index, std::move(step));
    }

    void kill_process(int index)
    {
        Process& process = processes_[static_cast<std::size_t>(index)];
        ScheduledStep step;
        step.process = index;
        step.call = "kill";
        step.targets = {process.pending->call};
        ::kill(process.pid, SIGKILL);
        wait_for_end(process.pidfd);
        process.alive = false;
        process.pending.reset();
        close_quietly(process.socket);
        close_quietly(process.pidfd);
        run_.ends[static_cast<std::size_t>(index)].killed = true;
        record(static_cast<std::size_t>(index), std::move(step));
    }

    void record(std::size_t index, ScheduledStep step)
    {
        processes_[index].last_step = run_.steps.size();
        run_.steps.push_back(std::move(step));
        if (!scenario_.observe)
            return;
        for (const std::string& violation : scenario_.observe(sandbox_))
            run_.observed.push_back(violation + " (after step " + std::to_string(run_.steps.size()) + ")");
    }

    // Lets the process make the step it waits at, and waits for the next. False when it hangs.
    bool let_go(int chosen)
    {
        const auto index = static_cast<std::size_t>(chosen);
        Process& process = processes_[index];
        const Pending pending = *process.pending;
        const long long advance = spinning(chosen) ? spin_advance_ns : 0;
        ScheduledStep step;
        step.process = chosen;
        step.call = pending.call;
        step.targets = pending.targets;
        step.flags = pending.flags;
        process.pending.reset();
        if (!pending.point) {
            for (const std::string& target : pending.targets)
                step.found.push_back(inodes_.of_path(target));
        }
        send(index, "go " + std::to_string(advance));
        if (!pending.point) {
            const auto done_text = receive(index);
            protocol::Done done;
            if (!done_text || *done_text == "hang" || !protocol::parse_done(*done_text, done)) {
                hang_ = "process " + std::to_string(index) + " did not finish its " + pending.call;
                record(index, std::move(step));
                return false;
            }
            step.result = done.result;
            step.error = done.error;
            step.mode = done.mode;
            step.ino = inodes_.shown(static_cast<dev_t>(done.dev), static_cast<ino_t>(done.ino));
            if (step.ino == 0)
                step.ino = pending.descriptor_file;
            if (pending.call == "open" && done.result >= 0) {
                std::error_code error;
                step.opened = fs::read_symlink(
                                  "/proc/" + std::to_string(process.pid) + "/fd/" + std::to_string(done.result), error)
                                  .string();
            }
            if (protocol::looks_at_file(pending.call))
                send(index, "ok " + std::to_string(step.ino));
        }
        record(index, std::move(step));
        return next_message(index);
    }

    const Scenario& scenario_;
    std::optional<int> bound_;
    int listener_;
    std::vector<std::unique_ptr<Zygote>>& zygotes_;
    fs::path sandbox_;
    fs::path folder_;
    InodeNumbers inodes_;
    StartState start_;
    std::vector<Process> processes_;
    ScheduleRun run_;
    std::string hang_;
};

std::string step_line(const ScheduledStep& step)
{
    std::ostringstream line;
    line << "  " << char('A' + step.process) << ": " << step.call;
    for (const std::string& target : step.targets)
        line << ' ' << fs::path(target).filename().string();
    if (step.call == "exit" || step.call == "kill" || step.call == "point") {
        if (step.call == "exit")
            line << " status " << step.result;
        return line.str();
    }
    if (step.flags != 0)
        line << " flags " << std::oct << step.flags << std::dec;
    line << " → " << step.result;
    if (step.error != 0)
        line << " (" << ::strerrordesc_np(step.error) << ")";
    if (step.ino != 0)
        line << " inode " << step.ino;
    for (const unsigned long long found : step.found)
        line << " [found " << found << "]";
    if (!step.opened.empty())
        line << " opened " << step.opened;
    return line.str();
}

} // namespace

std::string ScheduleRun::description() const
{
    std::string text;
    for (const auto& [name, entry] : before)
        text += "  before: " + name + " inode " + std::to_string(entry.ino) + "\n";
    for (const ScheduledStep& step : steps)
        text += step_line(step) + "\n";
    for (const std::string& seen : observed)
        text += "  seen: " + seen + "\n";
    for (const auto& [name, entry] : after)
        text += "  after: " + name + " inode " + std::to_string(entry.ino) + "\n";
    return text;
}

namespace {

// What every schedule of a scenario shares: the processor, the folder the sandbox lies in, the
// controller's socket and a zygote for each process.
class Explorer {
public:
    explicit Explorer(const Scenario& scenario)
        : scenario_(scenario), root_(sandbox_base()), sandbox_(root_ / "sandbox"), random_(scenario.seed.value_or(0))
    {
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string socket_path = (root_ / "controller").string();
        if (listener_ < 0 || socket_path.size() >= sizeof address.sun_path)
            fail("no socket");
        std::strcpy(address.sun_path, socket_path.c_str());
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 8) != 0)
            fail("cannot listen at " + socket_path);
        // Every schedule runs in the same sandbox, made anew, so that the zygotes' environment
        // holds for each.
        std::map<std::string, std::string> env = scenario.shim_env;
        env["LD_PRELOAD"] = SCHEDULE_SHIM;
        env["CORVANE_SCHEDULE_SOCKET"] = socket_path;
        env["CORVANE_SCHEDULE_FOLDER"] = (sandbox_ / scenario.folder).string();
        for (const ScheduledProcess& wanted : scenario.processes(sandbox_))
            zygotes_.push_back(std::make_unique<Zygote>(wanted, env, listener_, root_ / "err", scenario.without_proc));
    }

    Explorer(const Explorer&) = delete;
    Explorer& operator=(const Explorer&) = delete;

    ~Explorer()
    {
        zygotes_.clear();
        ::close(listener_);
    }

    // Explores the schedules that `work` begins within `bound` preemptions (nullopt: every
    // schedule), into `exploration`, until it holds `limit` schedules. Returns what lies beyond
    // the bound, for a next round; what is left when the limit is reached is dropped.
    std::vector<Work> round(std::vector<Work> to_explore, std::optional<int> bound, std::size_t limit,
                            Exploration& exploration)
    {
        std::vector<Work> beyond;
        while (!to_explore.empty()) {
            if (exploration.schedules >= limit) {
                exploration.cut_short = true;
                break;
            }
            if (scenario_.seed)
                std::swap(to_explore[random_() % to_explore.size()], to_explore.back());
            const Work work = std::move(to_explore.back());
            to_explore.pop_back();
            std::vector<Decision> choices;
            std::vector<Work> alternatives;
            ScheduleRunner runner(scenario_, bound, sandbox_, listener_, zygotes_);
            if (!runner.run(work, choices, alternatives, beyond))
                ++exploration.commuting;
            else
                judge(runner, exploration);
            // The first alternative of a point is taken first, so that the sleep sets of the
            // later ones hold what has been explored.
            for (auto other = alternatives.rbegin(); other != alternatives.rend(); ++other)
                to_explore.push_back(std::move(*other));
        }
        return beyond;
    }

    // Adds what the exploration as a whole fell short of (see explore).
    void add_shortfalls(Exploration& exploration) const
    {
        if (exploration.schedules == 1 && zygotes_.size() > 1)
            add_shortfall(exploration, "explored a single schedule");
        for (std::size_t i = 0; i < zygotes_.size(); ++i) {
            if (!stepped_.contains(static_cast<int>(i)))
                add_shortfall(exploration, "process " + std::to_string(i) + " made no step in the folder");
        }
    }

    void add_shortfall(Exploration& exploration, const std::string& what) const
    {
        ++exploration.violating;
        if (exploration.violations[what]++ == 0)
            exploration.examples.push_back(what + "; the last schedule:\n" + last_description_);
    }

private:
    void judge(const ScheduleRunner& runner, Exploration& exploration)
    {
        ++exploration.schedules;
        const ScheduleRun& run = runner.result();
        last_description_ = run.description();
        for (const ScheduledStep& step : run.steps) {
            if (step.call != "point" && step.call != "exit" && step.call != "kill")
                stepped_.insert(step.process);
        }
        std::vector<std::string> found =
            runner.hang().empty() ? scenario_.check(run, runner.sandbox()) : std::vector<std::string> {runner.hang()};
        for (const std::string& seen : run.observed)
            found.push_back(seen.substr(0, seen.rfind(" (after step")));
        std::ranges::sort(found);
        found.erase(std::unique(found.begin(), found.end()), found.end());
        if (!found.empty())
            ++exploration.violating;
        for (const std::string& kind : found) {
            if (exploration.violations[kind]++ == 0)
                exploration.examples.push_back(kind + ":\n" + run.description());
        }
    }

    const Scenario& scenario_;
    const OneProcessor pinned_;
    const TempDir root_;
    const fs::path sandbox_;
    int listener_ = -1;
    std::vector<std::unique_ptr<Zygote>> zygotes_;
    std::mt19937 random_;
    std::set<int> stepped_;  // the processes that made a step in the folder in some schedule
    std::string last_description_;
};

} // namespace

std::filesystem::path sandbox_base()
{
    // Memory is quicker than a disk's journal for the thousands of files made and removed.
    return fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

namespace {

void explore_rounds(Explorer& explorer, const Scenario& scenario, Exploration& exploration)
{
    const char* scale = std::getenv("CORVANE_SCHEDULE_BUDGET");
    const std::size_t budget =
        scenario.schedule_budget * (scale != nullptr ? std::max(1ul, std::strtoul(scale, nullptr, 10)) : 1);
    if (scenario.preemption_bound) {
        exploration.preemption_bound = scenario.preemption_bound;
        if (explorer.round({{}}, scenario.preemption_bound, budget, exploration).empty() && !exploration.cut_short)
            exploration.preemption_bound.reset();
        exploration.sample = exploration.cut_short;
        return;
    }
    // As CHESS does: the schedules with no preemption, then, round by round, those with one more,
    // each round starting where the last one's bound stopped it, until none is left or the
    // budget is spent.
    std::vector<Work> next {{}};
    for (int bound = 0;; ++bound) {
        exploration.preemption_bound = bound;
        next = explorer.round(std::move(next), bound, budget, exploration);
        if (exploration.cut_short) {
            exploration.preemption_bound = bound - 1;
            if (bound == 0)
                explorer.add_shortfall(exploration, "the round without preemptions did not finish");
            return;
        }
        if (next.empty()) {
            exploration.preemption_bound.reset();
            return;
        }
    }
}

} // namespace

Exploration explore(const Scenario& scenario)
{
    Exploration exploration;
    std::optional<Explorer> explorer;
    try {
        explorer.emplace(scenario);
        explore_rounds(*explorer, scenario, exploration);
    } catch (const std::exception& error) {
        const std::string what = std::string("the explorer stopped: ") + error.what();
        ++exploration.violating;
        ++exploration.violations[what];
        exploration.examples.push_back(what);
        return exploration;
    }
    explorer->add_shortfalls(exploration);
    return exploration;
}

std::string described(const Exploration& exploration)
{
    if (!exploration.preemption_bound)
        return "every order";
    const int bound = *exploration.preemption_bound;
    if (exploration.sample)
        return "some within " + std::to_string(bound) + (bound == 1 ? " preemption" : " preemptions");
    std::string text;
    if (bound >= 0)
        text = "within " + std::to_string(bound) + (bound == 1 ? " preemption" : " preemptions");
    if (exploration.cut_short)
        text += (text.empty() ? "" : " and ") + std::string("some with ") + std::to_string(bound + 1);
    return text;
}

} // namespace corvane::test_support
