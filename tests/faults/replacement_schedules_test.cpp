// Two replacements of one file at the same moment, as two runs that could not have the lock
// would put the AppImage in place, their file-system calls explored in the orders the budget
// allows (support/schedule_explorer.h): the downloaded file put in place itself, or copied from
// another file system, with and without unnamed files (and with them for one rival only), where
// flock works and where it cannot be had. At every moment the name holds a complete file, the
// one from before or one of theirs; at the end one of theirs, and no ".new" of either. A
// replacement with no rival goes through, also over a leftover ".new".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/schedule_explorer.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::Exploration;
using test_support::Scenario;
using test_support::ScheduleRun;
using test_support::StartState;

// Copies go in pieces of this many bytes, one step each, so that a file half copied can be
// seen; each file is three pieces long.
constexpr std::size_t piece = 4096;

std::string contents(char letter) { return std::string(3 * piece, letter); }

// A rival with unnamed files and one without meet where a run in a sandbox without /proc and
// one outside it install into the same folder.
enum class Way { put_in_place_itself, copied_with_unnamed_files, copied_without_unnamed_files, copied_mixed };

const char* name_of(Way way)
{
    switch (way) {
    case Way::put_in_place_itself: return "put in place itself";
    case Way::copied_with_unnamed_files: return "copied, unnamed files";
    case Way::copied_without_unnamed_files: return "copied, no unnamed files";
    case Way::copied_mixed: return "copied, unnamed files for one";
    }
    return "";
}

enum class Before { nothing, installed, installed_and_leftover };

// What flock(2) does there (CORVANE_SCHEDULE_LOCKS): works, no locks, or fails otherwise.
constexpr const char* lock_kinds[] = {"works", "ENOLCK", "EIO"};

const char* name_of(Before before)
{
    switch (before) {
    case Before::nothing: return "nothing installed";
    case Before::installed: return "installed";
    case Before::installed_and_leftover: return "installed, a half-written .new left";
    }
    return "";
}

// The folder whose calls are steps holds the sources to put in place themselves too, so that
// whatever the drivers look at on its file system shows the explorer's inode numbers.
fs::path work_in(const fs::path& sandbox) { return sandbox / "work"; }
fs::path folder_in(const fs::path& sandbox) { return work_in(sandbox) / "home"; }
fs::path target_in(const fs::path& sandbox) { return folder_in(sandbox) / "CorvaneLauncher.AppImage"; }

bool on_one_file_system(const fs::path& a, const fs::path& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

void PrintTo(Way way, std::ostream* out) { *out << name_of(way); }

class ReplacementSchedules : public ::testing::TestWithParam<Way> {
protected:
    // The sources to copy from live here, off the explorer's file system where it is memory.
    test_support::TempDir elsewhere_;

    // Two rivals, or with `alone` one replacement only.
    Exploration explore(Way way, Before before, const char* locks, bool alone) const
    {
        Scenario scenario;
        scenario.folder = "work";
        scenario.shim_env["CORVANE_SCHEDULE_SHORT_WRITES"] = std::to_string(piece);
        scenario.shim_env["CORVANE_SCHEDULE_LOCKS"] = locks;
        if (way == Way::copied_without_unnamed_files)
            scenario.shim_env["CORVANE_SCHEDULE_NO_UNNAMED_FILES"] = "1";
        const bool copied = way != Way::put_in_place_itself;
        scenario.prepare = [this, before, copied](const fs::path& sandbox) {
            fs::create_directories(work_in(sandbox) / "sources");
            fs::create_directories(folder_in(sandbox));
            const fs::path sources = copied ? elsewhere_.path() : work_in(sandbox) / "sources";
            for (const char letter : {'A', 'B'})
                test_support::write_file(sources / std::string(1, letter), contents(letter));
            if (before != Before::nothing) {
                test_support::write_file(target_in(sandbox), contents('O'));
                fs::permissions(target_in(sandbox), fs::perms(0755));
            }
            if (before == Before::installed_and_leftover)
                test_support::write_file(target_in(sandbox).string() + ".new", contents('L').substr(0, piece));
            return StartState {};
        };
        scenario.processes = [this, way, copied, alone](const fs::path& sandbox) {
            std::vector<test_support::ScheduledProcess> processes;
            const fs::path sources = copied ? elsewhere_.path() : work_in(sandbox) / "sources";
            for (const char letter : alone ? std::string("A") : std::string("AB")) {
                const fs::path source = sources / std::string(1, letter);
                std::map<std::string, std::string> env;
                if (way == Way::copied_mixed && letter == 'B')
                    env["CORVANE_SCHEDULE_NO_UNNAMED_FILES"] = "1";
                processes.push_back({{REPLACEMENT_DRIVER, target_in(sandbox).string(), source.string()}, env});
            }
            return processes;
        };
        scenario.observe = [before](const fs::path& sandbox) { return what_the_name_holds(sandbox, before); };
        scenario.check = [alone](const ScheduleRun& run, const fs::path& sandbox) {
            return violations(run, sandbox, alone);
        };
        scenario.schedule_budget = std::string_view(locks) == "works" ? 600 : 100;
        return test_support::explore(scenario);
    }

    // At every moment: nothing (where nothing was installed), the file from before, or one of
    // theirs, whole and with its mode.
    static std::vector<std::string> what_the_name_holds(const fs::path& sandbox, Before before)
    {
        const fs::path target = target_in(sandbox);
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0)
            return before == Before::nothing ? std::vector<std::string> {}
                                             : std::vector<std::string> {"the name held nothing"};
        const std::string bytes = test_support::read_file(target);
        if ((bytes == contents('A') || bytes == contents('B') || (before != Before::nothing && bytes == contents('O')))
            && S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0755)
            return {};
        return {"the name held a file that is neither the one from before nor one of theirs whole"};
    }

    static std::vector<std::string> violations(const ScheduleRun& run, const fs::path& sandbox, bool alone)
    {
        std::vector<std::string> found;
        int replaced = 0;
        for (const auto& step : run.steps) {
            if (step.call == "point" && step.targets.front() == "replaced")
                ++replaced;
        }
        if (alone && replaced == 0)
            found.push_back("a replacement with no rival failed");
        const std::string bytes = fs::exists(target_in(sandbox)) ? test_support::read_file(target_in(sandbox)) : "";
        if (bytes != contents('A') && bytes != contents('B'))
            found.push_back(replaced == 0 ? "neither replacement went through" : "the name holds none of theirs");
        for (const auto& entry : fs::directory_iterator(folder_in(sandbox))) {
            if (entry.path() != target_in(sandbox))
                found.push_back("left " + entry.path().filename().string() + " behind");
        }
        return found;
    }
};

TEST_P(ReplacementSchedules, TheNameAlwaysHoldsOneCompleteFileAndNoTemporaryIsLeft)
{
    const Way way = GetParam();
    if (way != Way::put_in_place_itself && on_one_file_system(elsewhere_.path(), test_support::sandbox_base()))
        GTEST_SKIP() << name_of(way) << ": no second file system to copy from";
    std::vector<std::string> failures;
    std::size_t total = 0;
    for (const char* locks : lock_kinds) {
        // Without flock, a rival's half-written ".new" can be renamed over the name whatever the
        // ways (file_replacement.h); alone, the mixed way is the one with unnamed files; what
        // stood at the names before matters to it no more than to the other ways.
        if (way == Way::copied_mixed && std::string_view(locks) != "works")
            continue;
        for (const Before before : {Before::nothing, Before::installed, Before::installed_and_leftover}) {
            for (const bool alone : {false, true}) {
                if (way == Way::copied_mixed && (alone || before != Before::installed))
                    continue;
                const Exploration found = explore(way, before, locks, alone);
                total += found.schedules;
                std::cout << name_of(way) << " | " << locks << " | " << name_of(before) << " | "
                          << (alone ? "alone" : "two at once") << " | " << found.schedules << " | "
                          << test_support::described(found) << " | " << found.violating << std::endl;
                for (const auto& [violation, count] : found.violations)
                    std::cout << "    " << violation << ": " << count << " schedules\n";
                for (const std::string& example : found.examples)
                    failures.push_back(std::string(name_of(way)) + ", " + locks + ", " + name_of(before) + ", "
                                       + (alone ? "alone" : "two at once") + ": " + example);
            }
        }
    }
    std::cout << name_of(way) << ": " << total << " schedules in all\n";
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ReplacementSchedules,
                         ::testing::Values(Way::put_in_place_itself, Way::copied_with_unnamed_files,
                                           Way::copied_without_unnamed_files, Way::copied_mixed),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             switch (info.param) {
                             case Way::put_in_place_itself: return std::string("put_in_place_itself");
                             case Way::copied_with_unnamed_files: return std::string("copied_with_unnamed_files");
                             case Way::copied_without_unnamed_files: return std::string("copied_without_unnamed_files");
                             case Way::copied_mixed: return std::string("copied_mixed");
                             }
                             return std::string();
                         });

} // namespace
} // namespace corvane
