// Whole runs on a disk that fills up during the download and in a home folder that cannot be
// written, each with mounts of its own in a mount namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/mount_namespace.h"
#include "support/published_build.h"
#include "support/temp_home.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::Home;
using test_support::Publication;
using test_support::PublishedBuild;
using test_support::shell_word;

// Runs the installer as a child process against a published build, with a disk fault set up by
// mount commands in the child's own namespace, so the mounts never touch the rest of the system.
// Each test prepares its home folders first, wraps the run with the mounts, and then checks the
// exit code, the exact error screen and what is left on disk. An AppImage installed earlier must
// come through unchanged.
constexpr std::size_t mib = 1048576;

class DiskFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so no mount is tried where it could
        // not work.
        if (!test_support::mount_namespaces_available())
            GTEST_SKIP() << "needs root and unshare(1) for a mount namespace";
    }
};

TEST_F(DiskFault, ACacheFolderThatFillsUpEndsEveryAttemptAndIsLeftEmpty)
{
    // Larger than the cache folder, and large enough for the parallel attempt to be made.
    const PublishedBuild build(Publication {.padding = 5 * mib});
    const Home home;
    const std::string previous = test_support::stand_in_appimage(3);
    home.install_previous(previous);
    const fs::path cache = home.root / "cache";
    // Kept beside the cache folder, not in it: the tmpfs exists only inside the namespace, so its
    // contents must be listed there and written where this process can read them.
    const fs::path listing = home.root / "cache.listing";
    // The mount point has to exist before the tmpfs can be mounted on it.
    fs::create_directories(cache);
    ChildOptions run = home.installer();
    run.env["XDG_CACHE_HOME"] = cache.string();
    build.route_through_proxy(run);
    run = test_support::in_mount_namespace(
        run, "mount -t tmpfs -o size=2m corvane-full-cache " + shell_word(cache.string()),
        "find " + shell_word(cache.string()) + " -mindepth 1 -printf '%P\\n' | sort > " + shell_word(listing.string()));

    const ChildResult result = test_support::run_child(run);

    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.err, test_support::error_screen("не записать файл установщика: No space left on device (os error 28)"));
    EXPECT_TRUE(test_support::ended_in_download(result.out));
    // The probe, four chunks that ran out of space (the fallback says nothing), then three
    // plain attempts.
    const std::vector<std::string> ranges = build.appimage_ranges();
    // Stops the test here on a wrong count, because the next check steps five entries in, past the
    // probe and the chunks.
    ASSERT_EQ(ranges.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + 5, ranges.end()), (std::vector<std::string> {"", "", ""}));
    // Only the folders above the lock file and the working folders were left on the small disk.
    EXPECT_EQ(test_support::read_file(listing), "corvane\ncorvane/setup\n");
    EXPECT_TRUE(test_support::intact_launcher(home.appimage, previous));
}

TEST_F(DiskFault, AReadOnlyHomeEndsTheRunWithTheStepThatCouldNotWrite)
{
    const PublishedBuild build(Publication {});
    const std::string previous = test_support::stand_in_appimage(3);
    const struct {
        const char* name;
        bool installed_before;
        bool cache_elsewhere;
    } cases[] = {
        {"first installation", false, true},
        {"over an earlier installation", true, true},
        {"the cache folder inside the home too", false, false},
    };
    std::vector<Home> homes(std::size(cases));
    std::vector<ChildOptions> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Home& home = homes[i];
        // The earlier AppImage is put in place from outside the namespace, while the home can
        // still be written.
        if (cases[i].installed_before)
            home.install_previous(previous);
        ChildOptions run = home.installer();
        if (cases[i].cache_elsewhere) {
            fs::create_directories(home.root / "cache");
            run.env["XDG_CACHE_HOME"] = (home.root / "cache").string();
        }
        build.route_through_proxy(run);
        const std::string folder = shell_word(home.path.string());
        // Binding the folder onto itself makes it a mount point, which can then be remounted
        // read-only without affecting the file system around it. Permission bits would not do,
        // since root passes them by.
        runs.push_back(test_support::in_mount_namespace(
            run, "mount --bind " + folder + " " + folder + "\nmount -o remount,bind,ro " + folder));
    }

    const std::vector<ChildResult> results = test_support::run_together(runs);

    const std::string launcher_folder = ".local/share/corvane-launcher";
    const std::string read_only = ": Read-only file system (os error 30)";
    // In the order of `cases`: with no earlier installation the launcher's folder cannot be
    // created; with one it exists, so the first write to fail is the \".new\" file; with the cache
    // in the home, the working folder fails before either.
    const std::string expected[] = {
        "не создать папку " + (homes[0].path / launcher_folder).string() + read_only,
        "не записать " + (homes[1].path / launcher_folder / "CorvaneLauncher.AppImage.new").string() + read_only,
        "не создать рабочую папку" + read_only,
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].exit_code(), 1);
        EXPECT_EQ(results[i].err, test_support::error_screen(expected[i]));
        EXPECT_TRUE(test_support::empty_or_absent(homes[i].root / "cache/corvane/setup"));
        if (cases[i].installed_before) {
            EXPECT_TRUE(test_support::intact_launcher(homes[i].appimage, previous));
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(homes[i].appimage.parent_path()))
                names.push_back(entry.path().filename().string());
            // The exact list also rules out a leftover \".new\" file.
            EXPECT_EQ(names, std::vector<std::string> {"CorvaneLauncher.AppImage"});
        } else {
            EXPECT_TRUE(test_support::empty_or_absent(homes[i].path));
        }
    }
    // The title alone: this run ended before printing its first status line.
    EXPECT_EQ(results[2].out, test_support::title_line);
}

} // namespace
} // namespace corvane
