/*
 * Runs the working-folder code against real temporary folders and checks what is left on disk.
 * Clean-up of old folders, whole runs and the fallback to TMPDIR happen in child processes, which
 * get their home and environment through ChildOptions; only the test of the folder's mode and
 * removal calls WorkDir in this process. The tests find folders by name, so the names built here
 * must match the ones the tested code makes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <csignal>
#include <filesystem>

#include "core/work_dir.h"
#include "support/child_run.h"
#include "support/https_fixture.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using test_support::TempDir;

// Sets both times of the path itself to `seconds` before now; for a link, AT_SYMLINK_NOFOLLOW
// leaves the target's times alone. A failed assertion returns from this function only, so the
// calling test goes on.
void age_by(const std::filesystem::path& path, time_t seconds)
{
    const timespec when[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(RemoveOldWorkDirs, RemovesOnlyOldFoldersOfOtherRuns)
{
    TempDir home;
    const auto setup = home / ".cache/corvane/setup";
    std::filesystem::create_directories(setup);
    const auto make_old_folder = [&](const std::string& name, time_t age) {
        std::filesystem::create_directories(setup / name / "inner");
        test_support::write_file(setup / name / "inner/file", "x");
        // The age is set last: creating `inner` updates the folder's modification time, so a
        // folder aged first would look fresh again.
        age_by(setup / name, age);
    };
    // Two hours and ten minutes lie on either side of the age limit. The third folder is old
    // enough to go but lacks the dash after `corvane-setup`, so its name alone must save it.
    make_old_folder("corvane-setup-17-0", 2 * 3600);
    make_old_folder("corvane-setup-18-0", 10 * 60);
    make_old_folder("corvane-setupX", 2 * 3600);
    test_support::write_file(setup / "setup.lock", "");
    age_by(setup / "setup.lock", 2 * 3600);
    // An old link is removed itself; the folder it points to stays.
    std::filesystem::create_directories(home / "target");
    test_support::write_file(home / "target/keep", "x");
    std::filesystem::create_symlink(home / "target", setup / "corvane-setup-5-0");
    age_by(setup / "corvane-setup-5-0", 2 * 3600);

    test_support::ChildOptions options = test_support::installer_options(home.path());
    options.argv = {PROCESS_PREPARATION_DRIVER, "clean-old"};
    const auto result = test_support::run_child(options);
    ASSERT_EQ(result.exit_code(), 0);

    EXPECT_FALSE(std::filesystem::exists(setup / "corvane-setup-17-0"));
    EXPECT_TRUE(std::filesystem::exists(setup / "corvane-setup-18-0/inner/file"));
    EXPECT_TRUE(std::filesystem::exists(setup / "corvane-setupX/inner/file"));
    EXPECT_TRUE(std::filesystem::exists(setup / "setup.lock"));
    // symlink_status looks at the link itself, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(setup / "corvane-setup-5-0")));
    EXPECT_TRUE(std::filesystem::exists(home / "target/keep"));
}

TEST(RemoveOldWorkDirs, KeepsFoldersOfTheOwnProcessWhateverTheirAge)
{
    // The shell makes the folders under its own pid, then becomes the driver (same pid).
    TempDir home;
    const auto setup = home / ".cache/corvane/setup";
    std::filesystem::create_directories(setup);
    test_support::ChildOptions options = test_support::installer_options(home.path());
    // `$$0` is the pid followed by a 0: for pid 12 the folders are corvane-setup-12-3 and
    // corvane-setup-120-0. Both get the same age, so only the pid can decide between them.
    options.argv = {"/bin/sh", "-c",
                    "mkdir -p \"$HOME/.cache/corvane/setup/corvane-setup-$$-3\" "
                    "\"$HOME/.cache/corvane/setup/corvane-setup-$$0-0\" && "
                    "touch -d '2 hours ago' \"$HOME/.cache/corvane/setup/corvane-setup-$$-3\" "
                    "\"$HOME/.cache/corvane/setup/corvane-setup-$$0-0\" && "
                    "exec " PROCESS_PREPARATION_DRIVER " clean-old"};
    const auto result = test_support::run_child(options);
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    // Drops five characters from the front and one from the end: ten characters of output leave
    // the four at positions 5 to 8.
    const std::string pid = result.out.substr(5, result.out.size() - 6);
    EXPECT_TRUE(std::filesystem::exists(setup / ("corvane-setup-" + pid + "-3")));
    // Process 12 must not claim the folders of process 120.
    EXPECT_FALSE(std::filesystem::exists(setup / ("corvane-setup-" + pid + "0-0")));
}

TEST(WorkDir, RemovedAfterTheRun)
{
    TempDir home;
    const auto result = test_support::run_child(test_support::installer_options(home.path()));
    EXPECT_TRUE(result.out.starts_with("Corvane Launcher — установка\n"));
    const auto setup = home / ".cache/corvane/setup";
    // is_empty throws for a missing path, so the folder is asserted first; its presence also shows
    // that the run got far enough to make it.
    ASSERT_TRUE(std::filesystem::is_directory(setup));
    EXPECT_TRUE(std::filesystem::is_empty(setup)) << "lock file or working folder left behind";
}

TEST(WorkDir, PrivateAndRemovedWithEverythingInItButNothingItLinksTo)
{
    TempDir cache;
    TempDir elsewhere;
    test_support::write_file(elsewhere / "keep", "x");
    const test_support::ScopedEnvironment environment({{"XDG_CACHE_HOME", cache.path().string()}});
    // Declared outside the block so that the name outlives the WorkDir, which is destroyed, and
    // its folder removed, at the closing brace.
    std::filesystem::path path;
    {
        const auto work_dir = WorkDir::create();
        ASSERT_TRUE(work_dir) << work_dir.error().message;
        path = work_dir->path();
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        std::filesystem::create_directories(path / "icon/squashfs-root/usr/share");
        for (int i = 0; i < 300; ++i)
            test_support::write_file(path / "icon/squashfs-root/usr/share" / std::to_string(i), "x");
        std::filesystem::create_directory_symlink(elsewhere.path(), path / "icon/squashfs-root/linked-folder");
        std::filesystem::create_symlink(elsewhere / "keep", path / "linked-file");
        // A link to itself cannot be resolved (ELOOP), so removal has to unlink it as an entry
        // instead of following it.
        std::filesystem::create_symlink("loop", path / "loop");
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(test_support::read_file(elsewhere / "keep"), "x");
}

TEST(WorkDir, TemporaryFolderHoldsEverythingWithoutHomeOrCache)
{
    TempDir tmp;
    test_support::ChildOptions options = test_support::installer_options("");
    options.env["HOME"] = std::nullopt;
    options.env["TMPDIR"] = tmp.path().string();
    options.argv = {PROCESS_PREPARATION_DRIVER, "interrupt-me"};
    test_support::RunningChild child(options);
    // The paths are checked after this message and before the signal, while the child still holds
    // its lock and folder.
    child.wait_for_err("ready");
    EXPECT_TRUE(std::filesystem::exists(tmp / "setup.lock"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / ("corvane-setup-" + std::to_string(child.pid()) + "-0")));
    // Ends the child before `tmp` is destroyed; how it exits is not judged here.
    child.send_signal(SIGTERM);
    child.wait();
}

} // namespace
} // namespace corvane
