// Two starts of the single-instance lock (and, in a smaller sample, three), their file-system
// calls explored in every order the bound allows (support/schedule_explorer.h), on every kind
// of file system and from every kind of start state, with and without a run killed at each of
// its steps, a judge stopped while it holds a new lock's flock, and three starts over a stale
// lock explored deeper; the main scenarios also without /proc. After every schedule: where
// flock works, never two runs at once and no run without its flock once it is free; everywhere,
// no refusal without a reason, no lock file left behind, and nothing outside the folder touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/mount_namespace.h"
#include "support/schedule_explorer.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::Exploration;
using test_support::FolderListing;
using test_support::Scenario;
using test_support::ScheduledStep;
using test_support::ScheduleRun;
using test_support::StartState;

// What flock(2) does on the file system the lock lies on. Where a kind fails with one of
// several errors, which no code of ours tells apart, the scenarios take them in turn.
struct Kind {
    const char* name;
    std::vector<const char*> shims;  // CORVANE_SCHEDULE_LOCKS
    // Whether a lock that another process holds can be told from one nobody holds: through a
    // descriptor open for writing, and through one open only for reading.
    bool tells_holders;
    bool tells_holders_read_only;
    // Whether the folder takes a flock (NFS takes none through a descriptor open for reading).
    bool flocks_folder;
};

const Kind kinds[] = {
    {"flock_works", {"works"}, true, true, true},
    {"flock_needs_writing_nfs", {"nfs"}, true, false, false},
    {"no_locks", {"ENOLCK", "EOPNOTSUPP"}, false, false, false},
    {"flock_fails", {"EIO", "ENOSYS", "EACCES"}, false, false, false},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

enum class Start {
    none,
    unheld_old,
    unheld_fresh,
    held_fresh,
    held_old,
    other_users_held,
    other_users_unheld,
    dangling_link_fresh,
    dangling_link_old,
    link_to_file_fresh,
    link_to_file_old,
    folder_fresh,
    folder_old,
    fifo_fresh,
    fifo_old,
};

constexpr Start starts[] = {
    Start::none,          Start::unheld_old,          Start::unheld_fresh,       Start::held_fresh,
    Start::held_old,      Start::other_users_held,    Start::other_users_unheld, Start::dangling_link_fresh,
    Start::dangling_link_old, Start::link_to_file_fresh, Start::link_to_file_old, Start::folder_fresh,
    Start::folder_old,    Start::fifo_fresh,          Start::fifo_old,
};

const char* name_of(Start start)
{
    switch (start) {
    case Start::none: return "no lock";
    case Start::unheld_old: return "unheld lock, 61 min old";
    case Start::unheld_fresh: return "unheld lock, 1 min old";
    case Start::held_fresh: return "lock held outside, 1 min old";
    case Start::held_old: return "lock held outside, 61 min old";
    case Start::other_users_held: return "other user's lock, held, 61 min old";
    case Start::other_users_unheld: return "other user's lock, unheld, 61 min old";
    case Start::dangling_link_fresh: return "dangling link, 1 min old";
    case Start::dangling_link_old: return "dangling link, 61 min old";
    case Start::link_to_file_fresh: return "link to a file elsewhere, 1 min old";
    case Start::link_to_file_old: return "link to a file elsewhere, 61 min old";
    case Start::folder_fresh: return "folder, 1 min old";
    case Start::folder_old: return "folder, 61 min old";
    case Start::fifo_fresh: return "FIFO, 1 min old";
    case Start::fifo_old: return "FIFO, 61 min old";
    }
    return "";
}

bool is_old(Start start)
{
    switch (start) {
    case Start::unheld_old:
    case Start::held_old:
    case Start::other_users_held:
    case Start::other_users_unheld:
    case Start::dangling_link_old:
    case Start::link_to_file_old:
    case Start::folder_old:
    case Start::fifo_old:
        return true;
    default:
        return false;
    }
}

// Whether the start state puts something else than a regular file at the lock's name.
bool not_a_file(Start start)
{
    return start >= Start::dangling_link_fresh;
}

bool held_outside(Start start)
{
    return start == Start::held_fresh || start == Start::held_old || start == Start::other_users_held;
}

// Whether the start state alone refuses every run: a lock a live process holds, where that can
// be told; an unheld one younger than an hour; what cannot be read through a dangling link.
bool refuses(Start start, const Kind& kind)
{
    if (start == Start::none)
        return false;
    if (start == Start::dangling_link_fresh || start == Start::dangling_link_old || !is_old(start))
        return true;
    if (start == Start::held_old)
        return kind.tells_holders;
    if (start == Start::other_users_held)
        return kind.tells_holders_read_only;
    return false;
}

// The fault a sample of schedules is explored under. A later start's clock is an hour and a
// minute ahead of the first run's: it comes while a run that has lasted that long still holds
// the lock, which the run's flock keeps, and where no locks exist the age rule gives away. A
// stopped judge holds the flock of the lock file just made while the run that made it waits
// (each of its tries moves its clock on by ten seconds): preemptions only around flock, so
// that these schedules are reached early. Three starts over a stale lock, where no flock can
// be had, are sampled within three preemptions around the renames and removals, in an order
// drawn from a fixed seed: where a run moves what stands at the name aside, the third start
// takes the emptied name while the second still holds the lock it made.
enum class Fault { none, one_killed, third_start, later_start, stopped_judge, three_starts_deep };

const char* name_of(Fault fault)
{
    switch (fault) {
    case Fault::none: return "none";
    case Fault::one_killed: return "one killed at each step";
    case Fault::third_start: return "a third start";
    case Fault::later_start: return "a start an hour later";
    case Fault::stopped_judge: return "a judge stopped";
    case Fault::three_starts_deep: return "three starts, 3 preemptions";
    }
    return "";
}

constexpr time_t fresh_age = 60;
constexpr time_t old_age = 61 * 60;
constexpr char other_users_bytes[] = "someone else's file";

void set_times(const fs::path& path, time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot date " + path.string());
}

class LockSchedules : public ::testing::TestWithParam<Kind> {
protected:
    static fs::path folder_in(const fs::path& sandbox) { return sandbox / "cache/corvane/setup"; }
    static fs::path lock_in(const fs::path& sandbox) { return folder_in(sandbox) / "setup.lock"; }
    static fs::path elsewhere_in(const fs::path& sandbox) { return sandbox / "elsewhere/file"; }

    StartState prepare(Start start, const fs::path& sandbox) const
    {
        const fs::path lock = lock_in(sandbox);
        const time_t when = std::time(nullptr) - (is_old(start) ? old_age : fresh_age);
        StartState state;
        fs::create_directories(sandbox / "elsewhere");
        switch (start) {
        case Start::none:
            return state;
        case Start::unheld_old:
        case Start::unheld_fresh:
        case Start::held_fresh:
        case Start::held_old:
        case Start::other_users_held:
        case Start::other_users_unheld:
            test_support::write_file(lock, "");
            break;
        case Start::dangling_link_fresh:
        case Start::dangling_link_old:
            fs::create_symlink(sandbox / "elsewhere/nothing", lock);
            break;
        case Start::link_to_file_fresh:
        case Start::link_to_file_old:
            test_support::write_file(elsewhere_in(sandbox), other_users_bytes);
            set_times(elsewhere_in(sandbox), when);
            fs::create_symlink(elsewhere_in(sandbox), lock);
            break;
        case Start::folder_fresh:
        case Start::folder_old:
            fs::create_directory(lock);
            break;
        case Start::fifo_fresh:
        case Start::fifo_old:
            if (::mkfifo(lock.c_str(), 0666) != 0)
                throw std::runtime_error("mkfifo");
            break;
        }
        set_times(lock, when);
        if (held_outside(start)) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                throw std::runtime_error("cannot hold the lock");
            state.held.push_back(fd);
        }
        if (start == Start::other_users_held || start == Start::other_users_unheld) {
            struct statx info {};
            ::statx(AT_FDCWD, lock.c_str(), 0, STATX_INO | STATX_BTIME, &info);
            const long long birth = (info.stx_mask & STATX_BTIME) != 0
                ? info.stx_btime.tv_sec * 1'000'000'000LL + info.stx_btime.tv_nsec
                : 0;
            state.shim_env["CORVANE_SCHEDULE_READ_ONLY"] =
                std::to_string(makedev(info.stx_dev_major, info.stx_dev_minor)) + ":" + std::to_string(info.stx_ino)
                + ":" + std::to_string(birth);
        }
        return state;
    }

    Exploration explore(Start start, Fault fault, const char* locks, bool without_proc = false) const
    {
        const Kind& kind = GetParam();
        Scenario scenario;
        scenario.folder = "cache/corvane/setup";
        scenario.shim_env["CORVANE_SCHEDULE_LOCKS"] = locks;
        scenario.prepare = [this, start](const fs::path& sandbox) { return prepare(start, sandbox); };
        const int runs = fault == Fault::third_start || fault == Fault::three_starts_deep ? 3 : 2;
        scenario.processes = [runs, fault](const fs::path& sandbox) {
            std::vector<test_support::ScheduledProcess> processes;
            for (int i = 0; i < runs; ++i) {
                const time_t ahead = fault == Fault::later_start && i == 1 ? old_age : 0;
                processes.push_back({{LOCK_DRIVER, "0", std::to_string(ahead)},
                                     {{"XDG_CACHE_HOME", (sandbox / "cache").string()},
                                      {"HOME", (sandbox / "home").string()}}});
            }
            return processes;
        };
        scenario.check = [start, fault, &kind](const ScheduleRun& run, const fs::path& sandbox) {
            return violations(run, sandbox, start, fault, kind);
        };
        if (fault == Fault::one_killed)
            scenario.victim = 0;
        if (fault == Fault::stopped_judge)
            scenario.preemptible = [](const std::string& call) { return call == "flock" || call == "point"; };
        if (fault == Fault::three_starts_deep) {
            scenario.preemption_bound = 3;
            scenario.seed = 33;
            scenario.preemptible = [](const std::string& call) {
                return call == "rename" || call == "unlink" || call == "rmdir";
            };
        }
        scenario.without_proc = without_proc;
        scenario.schedule_budget = without_proc ? 200 : schedule_budget(start, fault);
        return test_support::explore(scenario);
    }

    // A sample for each fault. A later start over a stale lock gets more: it is where one run
    // breaks the stale lock and makes its own while the other, whose clock sees the new one as
    // old too, has looked at the stale one and goes on to judge what stands at the name.
    static int schedule_budget(Start start, Fault fault)
    {
        switch (fault) {
        case Fault::none: return 1200;
        case Fault::one_killed: return 250;
        case Fault::third_start: return 150;
        case Fault::later_start: return start == Start::unheld_old ? 1200 : 150;
        case Fault::stopped_judge: return 150;
        case Fault::three_starts_deep: return 2000;
        }
        return 0;
    }

    static std::vector<std::string> violations(const ScheduleRun& run, const fs::path& sandbox, Start start,
                                               Fault fault, const Kind& kind);
};

// One run as the schedule shows it.
struct RunView {
    std::string outcome;                                   // what it said, if it got that far
    std::size_t first = std::string::npos;                 // its first step
    std::size_t said = std::string::npos;                  // the step at which it said it
    std::size_t held_until = std::string::npos;            // its next step after that
    std::size_t end = std::string::npos;                   // its exit or kill
    bool killed = false;
    unsigned long long made = 0;                           // the lock file it made
    std::optional<std::size_t> first_claim;                // the first step that made, locked or moved a file
    [[nodiscard]] bool went_on() const { return outcome == "taken" || outcome == "unlocked"; }
};

std::vector<RunView> runs_of(const ScheduleRun& run)
{
    std::vector<RunView> views(run.ends.size());
    for (std::size_t k = 0; k < run.steps.size(); ++k) {
        const ScheduledStep& step = run.steps[k];
        RunView& view = views[static_cast<std::size_t>(step.process)];
        if (view.first == std::string::npos)
            view.first = k;
        if (view.said != std::string::npos && view.held_until == std::string::npos && step.call != "point"
            && step.call != "flock")
            view.held_until = k;
        if (step.call == "point") {
            view.outcome = step.targets.front();
            view.said = k;
        } else if (step.call == "exit" || step.call == "kill") {
            view.end = k;
            view.killed = step.call == "kill";
        } else if (step.call == "open" && step.result >= 0 && (step.flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
            view.made = step.ino;
            view.first_claim = view.first_claim.value_or(k);
        } else if ((step.call == "flock" || step.call == "rename") && step.result == 0) {
            view.first_claim = view.first_claim.value_or(k);
        }
    }
    return views;
}

bool overlap(std::size_t a_from, std::size_t a_to, std::size_t b_from, std::size_t b_to)
{
    return a_from < b_to && b_from < a_to;
}

bool inside(const std::string& path, const fs::path& folder)
{
    const std::string prefix = folder.string() + "/";
    return path == folder.string() || path.starts_with(prefix);
}

// Whether process `holder` holds the flock of file `ino` just before step `at`: it took it and
// has not let go of it since (unlocked, closed a descriptor of the file, or ended).
bool holds_flock(const ScheduleRun& run, std::size_t holder, unsigned long long ino, std::size_t at)
{
    bool holds = false;
    for (std::size_t k = 0; k < at && k < run.steps.size(); ++k) {
        const ScheduledStep& step = run.steps[k];
        if (static_cast<std::size_t>(step.process) != holder)
            continue;
        if (step.call == "exit" || step.call == "kill")
            holds = false;
        else if (step.ino == ino && step.call == "flock" && step.result == 0)
            holds = (step.flags & LOCK_UN) == 0;
        else if (step.ino == ino && step.call == "close")
            holds = false;
    }
    return holds;
}

// Whether a process removed what stood at `lock` right after a look that found another entry
// there: the race of two runs that break one stale lock at once, which nothing but a flock
// closes.
bool breaks_blindly(const ScheduleRun& run, const std::string& lock)
{
    std::map<int, const ScheduledStep*> last;
    for (const ScheduledStep& step : run.steps) {
        const ScheduledStep* look = last[step.process];
        if ((step.call == "unlink" || step.call == "rmdir") && look != nullptr && look->call == "lstat"
            && step.targets == std::vector<std::string> {lock} && look->targets == step.targets
            && look->found != step.found)
            return true;
        last[step.process] = &step;
    }
    return false;
}

std::vector<std::string> LockSchedules::violations(const ScheduleRun& run, const fs::path& sandbox, Start start,
                                                   Fault fault, const Kind& kind)
{
    std::vector<std::string> found;
    const std::vector<RunView> views = runs_of(run);
    const bool any_killed = std::ranges::any_of(views, [](const RunView& view) { return view.killed; });
    const bool start_refuses = refuses(start, kind);
    const fs::path folder = folder_in(sandbox);
    const std::string lock = lock_in(sandbox).string();

    // One run at a time is kept only where flock tells a live lock. Elsewhere the design's rule
    // lets two runs that break one stale lock at once go on, and the age rule gives a later
    // start the lock of a run that has lasted an hour. So it does where a folder takes no flock
    // (NFS) for a stale entry whose own flock cannot be had either (no regular file, or another
    // user's that cannot be opened for writing), and for a lock whose flock is pending (its
    // judge held it beyond the patience): the file alone is the lock until then. Two runs go
    // on at once there only by the design's race: a run's removal right after its look at the
    // name, which by then holds another's new lock (or nothing).
    const bool other_users = start == Start::other_users_held || start == Start::other_users_unheld;
    const bool own_flock = !not_a_file(start) && (kind.tells_holders_read_only || !other_users);
    const bool exact = kind.tells_holders && (kind.flocks_folder || own_flock);
    const auto pending = [&](std::size_t r, std::size_t at) {
        return fault == Fault::later_start && !holds_flock(run, r, views[r].made, at);
    };
    for (std::size_t a = 0; a < views.size(); ++a) {
        for (std::size_t b = a + 1; b < views.size(); ++b) {
            const std::size_t later = std::max(views[a].said, views[b].said);
            if ((exact || !breaks_blindly(run, lock)) && views[a].went_on() && views[b].went_on()
                && !pending(a, later) && !pending(b, later)
                && overlap(views[a].said, views[a].held_until, views[b].said, views[b].held_until))
                found.push_back("two runs hold the lock at once");
        }
    }
    if (start_refuses && std::ranges::any_of(views, [](const RunView& view) { return view.went_on(); }))
        found.push_back("a run went on past a lock that refuses");

    // A refusal has a reason in the start state, in another run under way that takes the lock,
    // or in a killed run that had made, locked or moved a file.
    for (std::size_t b = 0; b < views.size(); ++b) {
        if (views[b].outcome != "busy" || start_refuses)
            continue;
        bool reason = false;
        for (std::size_t r = 0; r < views.size(); ++r) {
            if (r == b)
                continue;
            if (views[r].went_on() && overlap(views[r].first, views[r].end, views[b].first, views[b].said + 1))
                reason = true;
            if (views[r].killed && views[r].first_claim && *views[r].first_claim < views[b].said)
                reason = true;
        }
        if (!reason)
            found.push_back("refused with no run under way and no lock that refuses");
    }
    const bool none_went_on = std::ranges::none_of(views, [](const RunView& view) { return view.went_on(); });
    if (!start_refuses && !any_killed && none_went_on)
        found.push_back("every start refused");

    // A run that finds its new file's flock held (by a run judging it that instant) waits for
    // it: it goes on without it only after trying more than once.
    if (kind.tells_holders) {
        for (std::size_t r = 0; r < views.size(); ++r) {
            const RunView& view = views[r];
            if (view.made == 0 || view.said == std::string::npos)
                continue;
            int tries = 0;
            bool flocked = false;
            for (std::size_t k = 0; k < view.said; ++k) {
                const ScheduledStep& step = run.steps[k];
                if (static_cast<std::size_t>(step.process) == r && step.call == "flock" && step.ino == view.made) {
                    ++tries;
                    flocked = flocked || step.result == 0;
                }
            }
            if (tries == 1 && !flocked)
                found.push_back("a run gave up its new lock's flock at the first try");
        }
    }

    // Where flock works, a run whose judge held its new file's flock beyond the patience takes
    // it later: by its next try (or, with none, by its end) the flock is its own unless another
    // process still holds it.
    if (exact) {
        for (std::size_t r = 0; r < views.size(); ++r) {
            const RunView& view = views[r];
            if (view.outcome != "taken" || view.killed || view.made == 0 || view.held_until == std::string::npos)
                continue;
            bool flocked = false;
            std::size_t last_try = view.held_until;
            for (std::size_t k = 0; k < run.steps.size(); ++k) {
                const ScheduledStep& step = run.steps[k];
                if (static_cast<std::size_t>(step.process) != r || step.call != "flock" || step.ino != view.made)
                    continue;
                flocked = flocked || (step.result == 0 && (step.flags & LOCK_UN) == 0);
                if (k > view.said && k < view.held_until)
                    last_try = k;
            }
            bool held_elsewhere = false;
            for (std::size_t other = 0; other < views.size(); ++other)
                held_elsewhere = held_elsewhere || (other != r && holds_flock(run, other, view.made, last_try));
            if (!flocked && !held_elsewhere)
                found.push_back("a run went on without its lock's flock once nobody else held it");
        }
    }

    // Removals: a run's release takes only its own file, and nobody takes the file of a run
    // that goes on, or a lock that refuses. A rename onto a name removes what stood there.
    // Numbers pass from file to file, so each removal is judged by who made the file that bore
    // the number at that moment.
    std::map<unsigned long long, std::size_t> maker;
    for (std::size_t k = 0; k < run.steps.size(); ++k) {
        const ScheduledStep& step = run.steps[k];
        const auto self = static_cast<std::size_t>(step.process);
        if (step.call == "open" && step.result >= 0 && (step.flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
            maker[step.ino] = self;
        if (step.result != 0)
            continue;
        std::vector<unsigned long long> removed_files;
        const bool unlinks = step.call == "unlink" || step.call == "rmdir";
        if (unlinks && !step.found.empty() && step.found.front() != 0)
            removed_files.push_back(step.found.front());
        if (step.call == "rename" && step.targets.size() == 2 && step.found.size() == 2) {
            if (step.targets[0] == lock && step.found[0] != 0)
                removed_files.push_back(step.found[0]);
            if (step.found[1] != 0 && step.found[1] != step.found[0])
                removed_files.push_back(step.found[1]);
        }
        for (const unsigned long long removed : removed_files) {
            const auto made_by = maker.find(removed);
            const bool own = made_by != maker.end() && made_by->second == self;
            const bool unflocked = made_by != maker.end() && pending(made_by->second, k);
            // Where two runs may go on, a release may lose the race with a run that breaks its
            // lock in that moment, but never takes what stood at the name as it began.
            const std::size_t began = views[self].held_until;
            const bool stood_there = began < run.steps.size() && !run.steps[began].found.empty()
                && run.steps[began].found.front() == removed;
            if (views[self].said != std::string::npos && k > views[self].said && !own
                && ((exact && !unflocked) || stood_there))
                found.push_back("a release removed another file than its own");
            if (made_by != maker.end() && !own && views[made_by->second].went_on()
                && k < views[made_by->second].held_until && exact && !unflocked)
                found.push_back("the lock of a run that goes on was removed");
            const auto start_lock = run.before.find("setup.lock");
            if (start_refuses && start_lock != run.before.end() && made_by == maker.end()
                && removed == start_lock->second.ino)
                found.push_back("a lock that refuses was removed or moved");
        }
    }

    // What the folder holds at the end: as it began, less a lock that does not refuse. A killed
    // run may leave its own lock file, or the stale lock it had not broken yet.
    FolderListing expected = run.before;
    if (!start_refuses && !any_killed)
        expected.erase("setup.lock");
    for (const auto& [name, entry] : run.after) {
        const auto was = run.before.find(name);
        const bool unchanged = was != run.before.end() && was->second.ino == entry.ino
            && was->second.modified.tv_sec == entry.modified.tv_sec;
        if (expected.contains(name) && unchanged)
            continue;
        const bool killed_made = std::ranges::any_of(views, [&](const RunView& view) {
            return view.killed && view.made == entry.ino;
        });
        if (any_killed && name == "setup.lock" && killed_made)
            continue;
        found.push_back(any_killed ? "a killed run left more than its own lock file"
                                   : "the runs left " + name + " behind");
    }
    for (const auto& [name, entry] : expected) {
        if (!run.after.contains(name) && !(any_killed && name == "setup.lock"))
            found.push_back("the runs removed " + name);
    }

    // Nothing outside the folder is opened (metadata read through a link aside) or changed.
    for (const ScheduledStep& step : run.steps) {
        if (step.call == "open" && step.result >= 0 && (step.flags & O_PATH) == 0 && !inside(step.opened, folder))
            found.push_back("opened a file outside the folder");
    }
    const fs::path elsewhere = elsewhere_in(sandbox);
    struct stat info {};
    if (::lstat(elsewhere.c_str(), &info) == 0
        && (test_support::read_file(elsewhere) != other_users_bytes || info.st_nlink != 1
            || (info.st_mode & 07777) != 0644 || info.st_mtime != run.before.at("setup.lock").modified.tv_sec))
        found.push_back("changed a file outside the folder");
    return found;
}

// Whether the fault is explored from the start state on this kind of file system.
bool explored(Fault fault, Start start, const Kind& kind)
{
    switch (fault) {
    case Fault::none:
    case Fault::one_killed:
    case Fault::third_start:
        return true;
    // The later start sees every lock as old: only where the start state is old too does it
    // judge that state as the first run does.
    case Fault::later_start: return start == Start::none || is_old(start);
    // Only flock can keep a judge's hold apart from a lock's own.
    case Fault::stopped_judge: return start == Start::none && kind.tells_holders;
    case Fault::three_starts_deep: return start == Start::unheld_old && !kind.tells_holders;
    }
    return false;
}

// Prints one line of the table for a scenario and gathers what it found into `failures`.
void report(const Kind& kind, const char* locks, Start start, Fault fault, const Exploration& found,
            std::vector<std::string>& failures)
{
    std::cout << kind.name << " | " << locks << " | " << name_of(start) << " | " << name_of(fault) << " | "
              << found.schedules << " | " << test_support::described(found) << " | " << found.violating << std::endl;
    for (const auto& [violation, count] : found.violations)
        std::cout << "    " << violation << ": " << count << " schedules\n";
    for (const std::string& example : found.examples)
        failures.push_back(std::string(name_of(start)) + ", " + name_of(fault) + ": " + example);
}

TEST_P(LockSchedules, OneRunAtATimeAndNoRefusalWithoutAReason)
{
    const Kind& kind = GetParam();
    std::size_t total = 0;
    std::size_t scenario = 0;
    std::vector<std::string> failures;
    for (const Fault fault :
         {Fault::none, Fault::one_killed, Fault::third_start, Fault::later_start, Fault::stopped_judge}) {
        for (const Start start : starts) {
            if (!explored(fault, start, kind))
                continue;
            const char* locks = kind.shims[scenario++ % kind.shims.size()];
            const Exploration found = explore(start, fault, locks);
            total += found.schedules;
            report(kind, locks, start, fault, found, failures);
        }
    }
    std::cout << kind.name << ": " << total << " schedules in all\n";
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
}

// Where /proc is not mounted (some sandboxes and chroots), the lock is still judged through
// the file itself: a lock held outside refuses whatever its age.
TEST_P(LockSchedules, WithoutProcTheSameHolds)
{
    if (!test_support::mount_namespaces_available())
        GTEST_SKIP() << "needs root and unshare(1) for a mount namespace without /proc";
    const Kind& kind = GetParam();
    std::vector<std::string> failures;
    std::size_t scenario = 0;
    for (const Start start : {Start::none, Start::unheld_old, Start::unheld_fresh, Start::held_fresh, Start::held_old,
                              Start::other_users_held}) {
        const char* locks = kind.shims[scenario++ % kind.shims.size()];
        report(kind, locks, start, Fault::none, explore(start, Fault::none, locks, true), failures);
    }
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
}

// Where no flock can be had, three starts over a stale lock, deeper: one run's look at the
// stale lock, another's removal and new lock, and a third's, interleaved. Only the design's
// own race lets two of them go on at once.
using DeepLockSchedules = LockSchedules;

TEST_P(DeepLockSchedules, ThreeStartsOverAStaleLockGoOnOneAtATimeBarTheDesignsRace)
{
    const Kind& kind = GetParam();
    std::vector<std::string> failures;
    for (const Start start : starts) {
        if (explored(Fault::three_starts_deep, start, kind))
            report(kind, kind.shims.front(), start, Fault::three_starts_deep,
                   explore(start, Fault::three_starts_deep, kind.shims.front()), failures);
    }
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
}

const auto kind_name = [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(EveryKindOfFileSystem, LockSchedules, ::testing::ValuesIn(kinds), kind_name);

INSTANTIATE_TEST_SUITE_P(WithoutFlock, DeepLockSchedules, ::testing::Values(kinds[2], kinds[3]), kind_name);

} // namespace
} // namespace corvane
