#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A stateless explorer of the orders in which a few processes make their file-system calls in
// one folder. Each call there is a step at which the process waits (schedule_shim.cpp); the
// explorer lets one process at a time go on to its next step, so one list of choices fixes
// one schedule, and it replays every schedule from a fresh start state, depth first. A process
// that is set aside while it could go on counts as one preemption, as in CHESS; a scenario
// explores every schedule or those within a preemption bound. A process that would only repeat
// a call that failed before, while no process has changed anything since (each has only
// looked, or failed), is spinning: setting it aside costs no preemption, and letting it go on
// moves its clock on by ten seconds, so that whatever it waits for it stops waiting for.
namespace corvane::test_support {

// One step as it ran. Inode numbers are those the processes saw (the shim's, see there).
struct ScheduledStep {
    int process = 0;
    // "open", "flock", "rename", …; "point" for the program's own step; "kill" where the explorer
    // killed the process at the step it waited at; "exit" where it ended by itself.
    std::string call;
    std::vector<std::string> targets;  // the paths the call names; a point's text
    long flags = 0;
    long result = 0;
    int error = 0;
    unsigned long long ino = 0;  // the file the call looked at, opened or worked on; 0: none
    unsigned mode = 0;
    // What stood at each path of a call that names paths, as lstat(2) saw it just before; 0:
    // nothing.
    std::vector<unsigned long long> found;
    std::string opened;  // where a descriptor that an open returned leads (/proc/PID/fd)
};

// What stands in the folder: name → inode number, file type and modification time.
struct FolderEntry {
    unsigned long long ino = 0;
    mode_t mode = 0;
    timespec modified {};
};
using FolderListing = std::map<std::string, FolderEntry>;

struct ProcessEnd {
    bool killed = false;
};

struct ScheduleRun {
    std::vector<ScheduledStep> steps;
    std::vector<std::string> observed;  // what Scenario::observe found, each with its step
    std::vector<ProcessEnd> ends;
    FolderListing before;  // the folder as the start state left it
    FolderListing after;   // and as the schedule left it
    // The schedule, one step a line, for a report.
    [[nodiscard]] std::string description() const;
};

struct ScheduledProcess {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // on top of the test's own
};

// What a start state keeps for the length of a schedule.
struct StartState {
    std::map<std::string, std::string> shim_env;  // for every process, such as a file it may not write
    std::vector<int> held;                         // descriptors of an outside holder; closed at the end
};

struct Scenario {
    // The folder whose calls are steps, relative to the schedule's own fresh folder (the sandbox).
    std::filesystem::path folder;
    // Builds the start state in the sandbox; the folder exists already.
    std::function<StartState(const std::filesystem::path& sandbox)> prepare;
    std::function<std::vector<ScheduledProcess>(const std::filesystem::path& sandbox)> processes;
    // The violations one schedule shows; empty when it shows none.
    std::function<std::vector<std::string>(const ScheduleRun& run, const std::filesystem::path& sandbox)> check;
    // The violations the sandbox shows after each step, for what must hold at every moment;
    // none when empty.
    std::function<std::vector<std::string>(const std::filesystem::path& sandbox)> observe;
    std::map<std::string, std::string> shim_env;  // the file system's kind, for every process
    // A process killed once in every schedule, at each of its steps in turn.
    std::optional<int> victim;
    // Without a bound, the schedules are explored by rounds with one preemption more each,
    // until every schedule is explored or `schedule_budget` schedules are (times the number in
    // CORVANE_SCHEDULE_BUDGET, for a deeper exploration than the test suite's).
    std::optional<int> preemption_bound;
    std::size_t schedule_budget = 3000;
    // With a bound: the schedules within it taken in an order drawn from this seed rather than
    // depth first, so that a budget samples the whole bound rather than its first corner. The
    // same seed gives the same schedules.
    std::optional<unsigned> seed;
    // Where a process may be set aside for another at a cost: before every step (empty), or
    // only before the calls this names, so that a deeper bound stays within reach.
    std::function<bool(const std::string& call)> preemptible;
    // The processes run in a mount namespace of their own without /proc (needs root and
    // unshare(1)).
    bool without_proc = false;
};

struct Exploration {
    std::size_t schedules = 0;
    // Schedules begun and left, since they only swapped commuting steps of one explored.
    std::size_t commuting = 0;
    // The bound within which every schedule was explored, where some were left out (-1: not even
    // every schedule without a preemption); nullopt: every schedule was explored.
    std::optional<int> preemption_bound;
    // The budget ran out in the round with one preemption more than that, part of which was
    // explored.
    bool cut_short = false;
    // With the scenario's own bound: the budget ran out within it.
    bool sample = false;
    std::size_t violating = 0;
    std::map<std::string, std::size_t> violations;  // each kind of violation, with how many schedules showed it
    std::vector<std::string> examples;             // the first schedules that showed each kind
};

// Where the sandboxes of schedules are made: in memory (/dev/shm) where there is such a folder,
// else in /tmp.
[[nodiscard]] std::filesystem::path sandbox_base();

// Explores the scenario's schedules. Besides the violations the scenario's checks find, these
// count as violations of the exploration itself, each with the schedule that shows it or the
// last one explored: "explored a single schedule" (of two processes or more); "process N made no step in the folder" in
// any schedule; "the round without preemptions did not finish" within the budget; and "the
// explorer stopped: WHY", where it could not start or steer a process (what was found until
// then stays).
[[nodiscard]] Exploration explore(const Scenario& scenario);

// How far an exploration went: "every order", "within 2 preemptions", "within 2 preemptions and
// some with 3"; with the scenario's own bound, "some within 3 preemptions" where the budget
// ran out.
[[nodiscard]] std::string described(const Exploration& exploration);

} // namespace corvane::test_support
