// A working folder that is already there when a run starts, put there by someone else or
// impossible to remove, is never taken over: the run ends in its first stage.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/mount_namespace.h"
#include "support/other_user.h"
#include "support/published_build.h"
#include "support/temp_home.h"
#include "support/whole_run.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::Home;

const std::string folder_taken = "не создать рабочую папку: File exists (os error 17)";

TEST(WorkDirTakeover, AFolderThatCannotBeRemovedEndsTheRun)
{
    if (!test_support::mount_namespaces_available())
        GTEST_SKIP() << "needs root and unshare(1) for a mount namespace";
    const Home home;
    ChildOptions run = home.installer();
    // The shell makes the folder under its own process id, then becomes the installer.
    run.argv = {"/bin/sh", "-c",
                "folder=\"$1/corvane-setup-$$-0\" && mkdir -p \"$folder\" && "
                "mount -t tmpfs corvane-busy \"$folder\" && exec \"$2\"",
                "sh", home.setup_folder.string(), test_paths::installer};
    run = test_support::in_mount_namespace(run, "");

    const ChildResult result = test_support::run_child(run);

    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.out, test_support::title_line);
    EXPECT_EQ(result.err, test_support::error_screen(folder_taken));
    EXPECT_FALSE(fs::exists(home.setup_folder / "setup.lock"));
}

// Without HOME the temporary folder is shared with everybody. Another user's folder of the
// run's name, with a link to one of the victim's files under the installer file's name, must
// not lead the download into that file.
TEST(WorkDirTakeover, AnotherUsersFolderInASharedTemporaryFolderIsNotUsed)
{
    if (!test_support::OtherUser::available())
        GTEST_SKIP() << "needs root and setpriv(1) to act as two other users";
    constexpr uid_t victim_id = test_support::OtherUser::first;
    constexpr uid_t other_id = test_support::OtherUser::second;
    const test_support::PublishedBuild build(test_support::Publication {});
    const test_support::OtherUser users;
    const fs::path root = users.root();
    const fs::path shared = root / "tmp";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path victim_folder = root / "victim";
    fs::create_directory(victim_folder);
    const fs::path precious = victim_folder / "precious";
    test_support::write_file(precious, "the victim's own file");
    for (const fs::path& path : {victim_folder, precious})
        ASSERT_EQ(::chown(path.c_str(), victim_id, victim_id), 0);

    ChildOptions run = test_support::installer_options("");
    run.env["HOME"] = std::nullopt;
    run.env["TMPDIR"] = shared.string();
    build.route_through_proxy(run);
    // The other user's folder is made under the shell's process id, which the installer
    // keeps when the shell becomes it as the victim.
    run.argv = {"/bin/sh", "-c",
                "folder=\"$1/corvane-setup-$$-0\" && mkdir \"$folder\" && "
                "ln -s \"$2\" \"$folder/corvane-launcher.AppImage\" && "
                "chown -h " + std::to_string(other_id) + ":" + std::to_string(other_id) + " \"$folder\" "
                "\"$folder/corvane-launcher.AppImage\" && "
                "shift 2 && exec \"$@\"",
                "sh", shared.string(), precious.string()};
    const auto as_victim = test_support::OtherUser::as(victim_id, {users.reachable(test_paths::installer)});
    run.argv.insert(run.argv.end(), as_victim.begin(), as_victim.end());

    const ChildResult result = test_support::run_child(run);

    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.err, test_support::error_screen(folder_taken));
    EXPECT_EQ(test_support::read_file(precious), "the victim's own file");
    EXPECT_FALSE(fs::exists(shared / "setup.lock"));
}

} // namespace
} // namespace corvane
