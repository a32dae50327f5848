/*
 * Runs the launcher start on a fake AppImage and checks what the user is told and what the
 * launched program inherits. Each table row becomes a driver process with its own temporary folder
 * and environment and, where the row asks for it, a noexec mount or a FUSE sandbox. The processes
 * are started first, then waited for in parallel, and judged only once they have ended. The fake
 * AppImage leaves a record file, from which the inherited state is read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/fuse_sandbox.h"
#include "support/temp_home.h"

namespace corvane::test_support {
namespace {

namespace fs = std::filesystem;

enum class Program { stand_in, without_execute_bit, missing, on_noexec_mount };
// as_on_this_machine adds no sandbox, so rows with it must pass whether FUSE is installed or not.
enum class Fuse { as_on_this_machine, usable, missing };

// Rows may leave out the trailing members. Without a failure text, just the "Готово" line is
// expected on standard output.
struct StartCase {
    const char* name;
    const char* run_mode; // CORVANE_FAKE_RUN, see fake_appimage.cpp
    Program program = Program::stand_in;
    Fuse fuse = Fuse::as_on_this_machine;
    std::optional<std::string> failure = std::nullopt; // text inside "Запустить не удалось (…)"
};

const std::string early_exit = "лаунчер закрылся сразу после запуска ({}). На Arch поставьте fuse2: sudo pacman -S "
                               "fuse2, на Ubuntu — libfuse2";

std::string with(const std::string& pattern, const std::string& value)
{
    // The pattern must contain "{}", whose two characters are cut out: "({})" with "exit status:
    // 1" becomes "(exit status: 1)".
    return pattern.substr(0, pattern.find("{}")) + value + pattern.substr(pattern.find("{}") + 2);
}

// One case run by the driver in a process of its own, so that all cases can wait their
// three seconds at the same time.
struct StartedCase {
    // Points into the test's table, which therefore has to outlive every StartedCase.
    const StartCase* row;
    std::unique_ptr<TempDir> folder;
    fs::path appimage;
    fs::path record;
    RunningChild child;
};

StartedCase start_case(const StartCase& row)
{
    auto folder = std::make_unique<TempDir>();
    // A space in the name: the path must reach the system as one argument.
    fs::path appimage = folder->path() / "Corvane Launcher.AppImage";
    const fs::path record = folder->path() / "record";
    ChildOptions options;
    // The two variables without a value are the ones looked for in the record later, so the shell
    // that runs the tests must not decide what is found there.
    options.env = {{"CORVANE_FAKE_RUN", row.run_mode},
                   {"CORVANE_FAKE_RECORD", record.string()},
                   {"APPIMAGE_EXTRACT_AND_RUN", std::nullopt},
                   {"NO_CLEANUP", std::nullopt}};
    switch (row.program) {
    case Program::stand_in: fs::copy_file(FAKE_APPIMAGE, appimage); break;
    case Program::without_execute_bit:
        fs::copy_file(FAKE_APPIMAGE, appimage);
        ::chmod(appimage.c_str(), 0644);
        break;
    case Program::missing: break;
    case Program::on_noexec_mount: {
        const fs::path mount_point = folder->path() / "noexec";
        fs::create_directories(mount_point);
        appimage = mount_point / "CorvaneLauncher.AppImage";
        // In the script $1 is the mount point, $2 the fake AppImage and $3 its target; "noexec"
        // only fills $0. The copy comes after the mount, because the tmpfs would hide a file put
        // there before. After shift 3 the driver's own arguments are left, and exec makes its exit
        // code the one the test sees.
        options.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                        R"(set -e; /usr/bin/mount -t tmpfs -o noexec tmpfs "$1"; /usr/bin/cp "$2" "$3"; shift 3; exec "$@")",
                        "noexec", mount_point.string(), FAKE_APPIMAGE, appimage.string()};
        break;
    }
    }
    const std::vector<std::string> driver = {LAUNCH_DRIVER, appimage.string()};
    // Appended, so that the driver follows the mount script where there is one and is the whole
    // command otherwise.
    options.argv.insert(options.argv.end(), driver.begin(), driver.end());
    // The sandbox takes the finished command as its last argument, so this has to come after the
    // driver was added.
    if (row.fuse != Fuse::as_on_this_machine) {
        options.argv = in_fuse_sandbox(folder->path() / "scratch", FuseDevice::present,
                                       row.fuse == Fuse::usable ? FuseLibrary::file : FuseLibrary::none, options.argv);
    }
    // The one inherited setting that the start must replace when FUSE is missing.
    if (row.fuse == Fuse::missing)
        options.env["APPIMAGE_EXTRACT_AND_RUN"] = "0";
    RunningChild child(options);
    // Moving the pointer leaves the TempDir itself in place, so the paths taken from it stay
    // valid, and the folder lives as long as the case that reads its record.
    return {&row, std::move(folder), appimage, record, std::move(child)};
}

void expect_launched_as_configured(const StartedCase& started)
{
    const std::string record = read_file(started.record);
    ASSERT_FALSE(record.empty()) << "the launcher did not run";
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(lines_starting(record, "fd" + std::to_string(fd) + ":"), std::vector<std::string>{"/dev/null"});
    // The installer blocks and ignores signals of its own; the launcher must not inherit that.
    EXPECT_EQ(lines_starting(record, "SigBlk:\t"), std::vector<std::string>{"0000000000000000"});
    // Comparing the whole list also proves that the variable was passed on once, not twice.
    EXPECT_EQ(lines_starting(record, "env:CORVANE_FAKE_RUN="), std::vector<std::string>{started.row->run_mode});
    if (started.row->fuse == Fuse::usable) {
        EXPECT_TRUE(lines_starting(record, "env:APPIMAGE_EXTRACT_AND_RUN=").empty());
        EXPECT_TRUE(lines_starting(record, "env:NO_CLEANUP=").empty());
    }
    if (started.row->fuse == Fuse::missing) {
        // The driver was started with "0" here, so a single "1" shows that the value was replaced
        // and not added beside the old one.
        EXPECT_EQ(lines_starting(record, "env:APPIMAGE_EXTRACT_AND_RUN="), std::vector<std::string>{"1"});
        EXPECT_EQ(lines_starting(record, "env:NO_CLEANUP="), std::vector<std::string>{"1"});
    }
}

TEST(LauncherStart, WatchesTheLauncherForThreeSecondsAndExplainsAFailedStart)
{
    const StartCase cases[] = {
        {"still running after 3 s", "live"},
        {"FUSE usable", "live", Program::stand_in, Fuse::usable},
        {"FUSE missing", "live", Program::stand_in, Fuse::missing},
        {"exits with 0 at once", "exit0"},
        {"exits with 1 after a second", "exit1", Program::stand_in, Fuse::as_on_this_machine,
         with(early_exit, "exit status: 1")},
        {"dies by SIGSEGV", "segv", Program::stand_in, Fuse::as_on_this_machine,
         with(early_exit, "signal: 11 (SIGSEGV)")},
        {"no execute bit", "live", Program::without_execute_bit, Fuse::as_on_this_machine,
         "не запустить лаунчер: Permission denied (os error 13)"},
        {"on a noexec mount", "live", Program::on_noexec_mount, Fuse::as_on_this_machine,
         "не запустить лаунчер: Permission denied (os error 13)"},
        {"missing", "live", Program::missing, Fuse::as_on_this_machine,
         "не запустить лаунчер: No such file or directory (os error 2)"},
    };
    const bool can_hide_fuse = !fuse2_outside_sandbox_reach();
    std::vector<StartedCase> started;
    for (const auto& row : cases) {
        if (row.fuse == Fuse::missing && !can_hide_fuse) {
            std::fprintf(stderr, "skipped %s: libfuse.so.2 lies outside /usr/local/lib on this machine\n", row.name);
            continue;
        }
        // The child runs from here on, so the rows' three-second watches overlap instead of adding
        // up.
        started.push_back(start_case(row));
    }
    // Each one is waited for on a thread of its own, so its time is its own.
    std::vector<ChildResult> results(started.size());
    {
        // Each thread writes its own slot of a vector that is already full size, so no lock is
        // needed. The jthreads join at the end of the block, before any result is read.
        std::vector<std::jthread> waiters;
        for (std::size_t i = 0; i < started.size(); ++i)
            waiters.emplace_back([&, i] { results[i] = started[i].child.wait(); });
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const StartedCase& one = started[i];
        const ChildResult& result = results[i];
        SCOPED_TRACE(one.row->name);
        // The driver returns 0 even when the launch failed; a failure shows in the printed text
        // alone.
        EXPECT_EQ(result.exit_code(), 0);
        // The launcher talks on both streams; none of it may get through.
        std::string expected = "Готово: " + one.appimage.string() + "\n";
        if (one.row->failure)
            expected += "Запустить не удалось (" + *one.row->failure + ") — откройте Corvane Launcher вручную.\n";
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
        // The other programs cannot be executed, so they leave no record, and no minimum time is
        // asked of them.
        if (one.row->program == Program::stand_in) {
            // However early the launcher ends, the watch lasts its full three seconds.
            EXPECT_GE(result.elapsed, std::chrono::seconds(3));
            expect_launched_as_configured(one);
        }
    }
}

} // namespace
} // namespace corvane::test_support
