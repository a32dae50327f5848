#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

#include "support/child_run.h"
#include "support/file_system_shim.h"
#include "support/published_build.h"
#include "support/temp_home.h"
#include "support/whole_run.h"
#include "test_paths.h"

namespace corvane {
namespace {

using test_support::ChildResult;
using test_support::TempDir;

constexpr char busy[] = "Установка Corvane Launcher уже идёт в другом окне.\n";

void set_mtime(const std::filesystem::path& path, time_t seconds_from_now)
{
    const timespec when[2] = {{time(nullptr) + seconds_from_now, 0}, {time(nullptr) + seconds_from_now, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
}

class InstanceLockTest : public ::testing::Test {
protected:
    std::filesystem::path lock_path() const { return home_ / ".cache/corvane/setup/setup.lock"; }
    void make_lock(time_t seconds_from_now)
    {
        std::filesystem::create_directories(lock_path().parent_path());
        test_support::write_file(lock_path(), "");
        set_mtime(lock_path(), seconds_from_now);
    }
    ChildResult run() const { return test_support::run_child(test_support::installer_options(home_.path())); }
    static void expect_refused(const ChildResult& result)
    {
        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, busy);
    }
    void expect_proceeded(const ChildResult& result) const
    {
        EXPECT_TRUE(result.out.starts_with(test_support::title_line)) << result.out;
        EXPECT_EQ(result.err.find(busy), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock_path())));
    }

    TempDir home_;
};

TEST_F(InstanceLockTest, FreshLockRefusesTheRun)
{
    for (const time_t age : {-59 * 60, -1, 0, 3600 * 24}) { // 59 min ago, just now, in the future
        make_lock(age);
        expect_refused(run());
        EXPECT_TRUE(std::filesystem::exists(lock_path())) << "a refused run must not touch the lock";
    }
}

TEST_F(InstanceLockTest, StaleLockIsBrokenAndTheRunProceeds)
{
    make_lock(-61 * 60);
    expect_proceeded(run());
}

TEST_F(InstanceLockTest, AfterBreakingAStaleLockTheRunHoldsAFreshOneOfItsOwn)
{
    make_lock(-61 * 60);
    test_support::ChildOptions options = test_support::installer_options(home_.path());
    options.argv = {LOCK_DRIVER, "1000"};
    test_support::RunningChild child(options);
    child.wait_for_out("\n");

    struct stat lock {};
    ASSERT_EQ(::stat(lock_path().c_str(), &lock), 0);
    EXPECT_LE(std::abs(time(nullptr) - lock.st_mtime), 60);
    const ChildResult result = child.wait();
    EXPECT_EQ(result.out, "held\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock_path())));
}

// A run that lasts longer than an hour keeps its lock: its file is old by then, but the run
// holds it locked.
TEST_F(InstanceLockTest, AnOldLockThatARunStillHoldsRefusesTheRun)
{
    test_support::ChildOptions options = test_support::installer_options(home_.path());
    options.argv = {LOCK_DRIVER, "3000"};
    test_support::RunningChild holder(options);
    holder.wait_for_out("\n");
    set_mtime(lock_path(), -61 * 60);

    expect_refused(run());

    EXPECT_TRUE(std::filesystem::exists(lock_path())) << "a refused run must not touch the lock";
    EXPECT_EQ(holder.wait().out, "held\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock_path())));
}

// Where the file system takes no locks (an NFS mount without them), the age alone decides, as
// it would without flock.
TEST_F(InstanceLockTest, WhereTheFileSystemTakesNoLocksTheAgeAloneDecides)
{
    test_support::ChildOptions options = test_support::with_file_system_shim(
        test_support::installer_options(home_.path()), test_support::UnnamedFiles::available);
    options.env["CORVANE_NO_LOCKS"] = "1";
    make_lock(-59 * 60);
    expect_refused(test_support::run_child(options));
    make_lock(-61 * 60);
    expect_proceeded(test_support::run_child(options));
}

// Between judging a lock stale and removing it, another run may have broken it and made its
// own: that one, a file of the same name on the same device, is fresh and refuses the run.
TEST_F(InstanceLockTest, AStaleLockSwappedForAFreshOneBeforeTheRemovalRefusesTheRun)
{
    make_lock(-61 * 60);
    const std::filesystem::path fresh = lock_path().parent_path() / "fresh";
    test_support::write_file(fresh, "another run's lock");
    test_support::ChildOptions options = test_support::installer_options(home_.path());
    options.env["LD_PRELOAD"] = LOCK_SWAP_SHIM;
    options.env["CORVANE_LOCK_SWAP_IN"] = fresh.string();
    // A sanitized build would refuse a library loaded before its runtime.
    options.env["ASAN_OPTIONS"] = test_support::asan_options_with("verify_asan_link_order=0");

    expect_refused(test_support::run_child(options));
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "the swap did not happen";
    EXPECT_EQ(test_support::read_file(lock_path()), "another run's lock");
}

TEST_F(InstanceLockTest, DanglingSymlinkCountsAsFresh)
{
    std::filesystem::create_directories(lock_path().parent_path());
    std::filesystem::create_symlink(home_ / "nowhere", lock_path());
    expect_refused(run());
}

TEST_F(InstanceLockTest, RunsOneAfterAnotherEachTakeTheLock)
{
    for (int i = 0; i < 3; ++i)
        expect_proceeded(run());
}

TEST_F(InstanceLockTest, NoLockFolderStillRuns)
{
    // A regular file where the cache folder should be: no lock, and the working folder fails.
    test_support::write_file(home_ / ".cache", "");
    const ChildResult result = run();
    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.out, test_support::title_line);
    EXPECT_TRUE(result.err.starts_with("\nНе удалось установить Corvane Launcher.\n\n"
                                       "не создать рабочую папку: Not a directory (os error 20)\n\n"))
        << result.err;
}

TEST_F(InstanceLockTest, CopiesStartedTogetherLetExactlyOneThrough)
{
    test_support::ChildOptions options = test_support::installer_options(home_.path());
    options.argv = {LOCK_DRIVER, "1500"};
    std::vector<test_support::RunningChild> children;
    for (int i = 0; i < 12; ++i)
        children.emplace_back(options);
    std::vector<std::string> answers;
    for (auto& child : children)
        answers.push_back(child.wait().out);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "held\n"), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "busy\n"), 11);
}

// With neither HOME nor XDG_CACHE_HOME, an empty TMPDIR puts the lock file and the working
// folder into the current folder.
class EmptyTmpdirTest : public ::testing::Test {
protected:
    test_support::ChildOptions installer() const
    {
        test_support::ChildOptions options = test_support::installer_options("");
        options.env["HOME"] = std::nullopt;
        options.env["TMPDIR"] = "";
        options.cwd = current_.path();
        return options;
    }

    TempDir current_;
};

TEST_F(EmptyTmpdirTest, AFreshLockInTheCurrentFolderRefusesTheRun)
{
    test_support::write_file(current_ / "setup.lock", "");
    const ChildResult result = test_support::run_child(installer());
    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, busy);
    EXPECT_TRUE(std::filesystem::exists(current_ / "setup.lock"));
}

TEST_F(EmptyTmpdirTest, TheRunHoldsItsLockInTheCurrentFolderAndRemovesIt)
{
    // The download pauses halfway, long enough to look at the folder during the run.
    const test_support::PublishedBuild build({.replies = [](const std::filesystem::path& file) {
        test_support::FixtureReply reply;
        reply.file = file;
        reply.stall_at = std::filesystem::file_size(file) / 2;
        reply.stall = std::chrono::milliseconds(1500);
        return std::vector<test_support::FixtureReply> {reply};
    }});
    // A working folder an earlier run left two hours ago goes at the start.
    std::filesystem::create_directories(current_ / "corvane-setup-17-0/inner");
    set_mtime(current_ / "corvane-setup-17-0", -2 * 3600);
    test_support::ChildOptions options = installer();
    build.route_through_proxy(options);
    test_support::RunningChild child(options);
    child.wait_for_out("Скачиваем");
    EXPECT_FALSE(std::filesystem::exists(current_ / "corvane-setup-17-0"));

    struct stat lock {};
    ASSERT_EQ(::stat((current_ / "setup.lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_LE(std::abs(time(nullptr) - lock.st_mtime), 60);
    EXPECT_TRUE(std::filesystem::is_directory(current_ / ("corvane-setup-" + std::to_string(child.pid()) + "-0")));

    const ChildResult result = child.wait();
    // Without a home folder the installation itself cannot go on.
    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.err, test_support::error_screen("не найдена домашняя папка: переменная HOME пуста"));
    EXPECT_TRUE(std::filesystem::is_empty(current_.path()));
}

} // namespace
} // namespace corvane
