#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <vector>

#include "support/child_run.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace corvane {
namespace {

using testing::ChildResult;
using testing::TempDir;

constexpr char title[] = "Corvane Launcher — установка\n";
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
        testing::write_file(lock_path(), "");
        set_mtime(lock_path(), seconds_from_now);
    }
    ChildResult run() const { return testing::run_child(testing::installer_options(home_.path())); }
    static void expect_refused(const ChildResult& result)
    {
        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, busy);
    }
    void expect_proceeded(const ChildResult& result) const
    {
        EXPECT_TRUE(result.out.starts_with(title)) << result.out;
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
    testing::write_file(home_ / ".cache", "");
    const ChildResult result = run();
    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.out, title);
    EXPECT_TRUE(result.err.starts_with("\nНе удалось установить Corvane Launcher.\n\n"
                                       "не создать рабочую папку: Not a directory (os error 20)\n\n"))
        << result.err;
}

TEST_F(InstanceLockTest, CopiesStartedTogetherLetExactlyOneThrough)
{
    testing::ChildOptions options = testing::installer_options(home_.path());
    options.argv = {RUN_DRIVER, "lock-and-hold", "1500"};
    std::vector<testing::RunningChild> children;
    for (int i = 0; i < 12; ++i)
        children.emplace_back(options);
    std::vector<std::string> answers;
    for (auto& child : children)
        answers.push_back(child.wait().out);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "held\n"), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "busy\n"), 11);
}

} // namespace
} // namespace corvane
