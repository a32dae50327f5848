#include "support/schedule_explorer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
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

struct Pending {
    bool point = false;
    std::string call;
    long flags = 0;
    std::vector<std::string> targets;
};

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
    return !pending.point && pending.call == step.call && pending.targets == step.targets && pending.flags == step.flags;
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

class ScheduleRunner {
public:
    ScheduleRunner(const Scenario& scenario, const fs::path& root, int listener, std::size_t number)
        : scenario_(scenario), listener_(listener), sandbox_(root / std::to_string(number)),
          folder_(sandbox_ / scenario.folder), inodes_(device_of(root), [this] { return live_inodes(); })
    {
    }

    ScheduleRunner(const ScheduleRunner&) = delete;

    ~ScheduleRunner()
    {
        for (Process& process : processes_) {
            if (process.alive) {
                ::kill(process.pid, SIGKILL);
                int status = 0;
                ::waitpid(process.pid, &status, 0);
            }
            close_quietly(process.socket);
            close_quietly(process.pidfd);
        }
        for (int& fd : start_.held)
            close_quietly(fd);
        std::error_code error;
        fs::remove_all(sandbox_, error);
    }

    // Runs the schedule that `prefix` begins and the default choices complete: the process that
    // made the last step goes on while it can, else the first that can. Fills `choices` with
    // what was decided at each point and `alternatives` with the other decisions each point
    // allowed within the preemption bound.
    ScheduleRun run(const std::vector<Decision>& prefix, std::vector<Decision>& choices,
                    std::vector<std::vector<Decision>>& alternatives, bool& bounded)
    {
        fs::create_directories(folder_);
        start_ = scenario_.prepare(sandbox_);
        run_.before = list_folder(folder_, inodes_);
        start_processes();
        int preemptions = 0;
        bool killed = false;
        int current = -1;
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
            const bool current_enabled = std::ranges::find(enabled, current) != enabled.end();
            const bool current_spins = current_enabled && spinning(current);
            const auto cost = [&](const Decision& decision) {
                return !decision.kill && current_enabled && decision.process != current && !current_spins ? 1 : 0;
            };
            Decision chosen {current_enabled ? current : enabled.front(), false};
            if (position < prefix.size()) {
                chosen = prefix[position];
                if (std::ranges::find(enabled, chosen.process) == enabled.end())
                    fail("a replay took another course at choice " + std::to_string(position) + ":\n"
                         + run_.description());
            } else {
                std::vector<Decision> others;
                for (const int process : enabled) {
                    const Decision other {process, false};
                    if (other == chosen)
                        continue;
                    if (!scenario_.preemption_bound || preemptions + cost(other) <= *scenario_.preemption_bound)
                        others.push_back(other);
                    else
                        bounded = true;
                }
                if (scenario_.victim && !killed && std::ranges::find(enabled, *scenario_.victim) != enabled.end())
                    others.push_back(Decision {*scenario_.victim, true});
                alternatives.push_back(std::move(others));
            }
            preemptions += cost(chosen);
            choices.push_back(chosen);
            if (chosen.kill) {
                killed = true;
                kill_process(chosen.process);
                current = -1;
            } else {
                if (!let_go(chosen.process))
                    break;
                current = chosen.process;
            }
        }
        for (int& fd : start_.held)
            close_quietly(fd);
        run_.after = list_folder(folder_, inodes_);
        return std::move(run_);
    }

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

    bool spinning(int index) const
    {
        const Process& process = processes_[static_cast<std::size_t>(index)];
        if (!process.last_step || *process.last_step + 1 != run_.steps.size())
            return false;
        const ScheduledStep& last = run_.steps[*process.last_step];
        return last.result < 0 && same_call(*process.pending, last);
    }

    // Starts every process at once and waits until each has reached its first step or ended:
    // until then none touches the folder.
    void start_processes()
    {
        const std::vector<ScheduledProcess> wanted = scenario_.processes(sandbox_);
        run_.ends.resize(wanted.size());
        processes_.resize(wanted.size());
        for (std::size_t i = 0; i < wanted.size(); ++i)
            spawn(i, wanted[i]);
        for (std::size_t settled = 0; settled < wanted.size(); ++settled)
            connect_next();
    }

    void spawn(std::size_t index, const ScheduledProcess& wanted)
    {
        std::map<std::string, std::string> changes = wanted.env;
        for (const auto& [name, value] : scenario_.shim_env)
            changes[name] = value;
        for (const auto& [name, value] : start_.shim_env)
            changes[name] = value;
        changes["LD_PRELOAD"] = SCHEDULE_SHIM;
        changes["CORVANE_SCHEDULE_SOCKET"] = socket_path_of(listener_);
        changes["CORVANE_SCHEDULE_FOLDER"] = folder_.string();
        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!changes.contains(entry.substr(0, entry.find('='))))
                env_strings.push_back(entry);
        }
        for (const auto& [name, value] : changes)
            env_strings.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : env_strings)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_strings = wanted.argv;
        std::vector<char*> argv;
        for (auto& word : argv_strings)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        const std::string err = (sandbox_ / ("err-" + std::to_string(index))).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
        Process& process = processes_[index];
        const int spawned = ::posix_spawn(&process.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0)
            fail("cannot start " + wanted.argv[0] + ": " + std::strerror(spawned));
        process.alive = true;
        process.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
        if (process.pidfd < 0)
            fail("pidfd_open: " + std::string(std::strerror(errno)));
    }

    static std::string socket_path_of(int listener)
    {
        sockaddr_un address {};
        socklen_t length = sizeof address;
        if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            fail("getsockname");
        return address.sun_path;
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
        Process& process = processes_[index];
        pollfd watched {process.socket, POLLIN, 0};
        if (::poll(&watched, 1, step_patience_ms) <= 0)
            return std::string("hang");
        char message[protocol::largest_message];
        const ssize_t got = ::recv(process.socket, message, sizeof message, 0);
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
            if (words.size() < 3 || words[0] != "step")
                fail("a message out of turn: " + *message);
            pending.call = words[1];
            pending.flags = std::stol(words[2]);
            pending.targets.assign(words.begin() + 3, words.end());
        }
        process.pending = std::move(pending);
        return true;
    }

    std::string describe_last(std::size_t index) const
    {
        const auto& last = processes_[index].last_step;
        return last ? run_.steps[*last].call : std::string("(none)");
    }

    void reap(std::size_t index)
    {
        Process& process = processes_[index];
        int status = 0;
        ::waitpid(process.pid, &status, 0);
        process.alive = false;
        process.pending.reset();
        close_quietly(process.socket);
        close_quietly(process.pidfd);
        run_.ends[index].wait_status = status;
        run_.ends[index].err = read_file(sandbox_ / ("err-" + std::to_string(index)));
        ScheduledStep step;
        step.process = static_cast<int>(index);
        step.call = "exit";
        step.result = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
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
        int status = 0;
        ::waitpid(process.pid, &status, 0);
        process.alive = false;
        process.pending.reset();
        close_quietly(process.socket);
        close_quietly(process.pidfd);
        run_.ends[static_cast<std::size_t>(index)].killed = true;
        run_.ends[static_cast<std::size_t>(index)].wait_status = status;
        record(static_cast<std::size_t>(index), std::move(step));
    }

    void record(std::size_t index, ScheduledStep step)
    {
        processes_[index].last_step = run_.steps.size();
        run_.steps.push_back(std::move(step));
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
            if (pending.call == "open" && done.result >= 0) {
                std::error_code error;
                step.opened = fs::read_symlink(
                                  "/proc/" + std::to_string(process.pid) + "/fd/" + std::to_string(done.result), error)
                                  .string();
            }
            send(index, "ok " + std::to_string(step.ino));
        }
        record(index, std::move(step));
        return next_message(index);
    }

    const Scenario& scenario_;
    int listener_;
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
    for (const auto& [name, entry] : after)
        text += "  after: " + name + " inode " + std::to_string(entry.ino) + "\n";
    return text;
}

Exploration explore(const Scenario& scenario)
{
    const TempDir root;
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (root / "controller").string();
    if (listener < 0 || socket_path.size() >= sizeof address.sun_path)
        fail("no socket");
    std::strcpy(address.sun_path, socket_path.c_str());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
        fail("cannot listen at " + socket_path);

    Exploration exploration;
    std::vector<std::vector<Decision>> to_explore {{}};
    while (!to_explore.empty()) {
        if (exploration.schedules == scenario.schedule_limit) {
            exploration.bounded = true;
            break;
        }
        const std::vector<Decision> prefix = std::move(to_explore.back());
        to_explore.pop_back();
        std::vector<Decision> choices;
        std::vector<std::vector<Decision>> alternatives;
        ScheduleRunner runner(scenario, root.path(), listener, exploration.schedules);
        const ScheduleRun run = runner.run(prefix, choices, alternatives, exploration.bounded);
        ++exploration.schedules;
        std::vector<std::string> found =
            runner.hang().empty() ? scenario.check(run, runner.sandbox()) : std::vector<std::string> {runner.hang()};
        std::ranges::sort(found);
        found.erase(std::unique(found.begin(), found.end()), found.end());
        if (!found.empty())
            ++exploration.violating;
        for (const std::string& kind : found) {
            if (exploration.violations[kind]++ == 0)
                exploration.examples.push_back(kind + ":\n" + run.description());
        }
        for (std::size_t point = alternatives.size(); point-- > 0;) {
            for (const Decision& other : alternatives[point]) {
                std::vector<Decision> next(choices.begin(), choices.begin() + static_cast<long>(prefix.size() + point));
                next.push_back(other);
                to_explore.push_back(std::move(next));
            }
        }
    }
    ::close(listener);
    return exploration;
}

} // namespace corvane::test_support
