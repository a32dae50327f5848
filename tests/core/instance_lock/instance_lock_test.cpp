#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/instance_lock/instance_lock.h"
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

// The lock taken in this process, with HOME set to the test's home for as long as it lives.
class InProcessLock {
public:
    explicit InProcessLock(const std::filesystem::path& home)
    {
        const char* old = std::getenv("HOME");
        saved_home_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        const char* cache = std::getenv("XDG_CACHE_HOME");
        saved_cache_ = cache != nullptr ? std::optional<std::string>(cache) : std::nullopt;
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CACHE_HOME");
    }
    ~InProcessLock()
    {
        saved_home_ ? ::setenv("HOME", saved_home_->c_str(), 1) : ::unsetenv("HOME");
        if (saved_cache_)
            ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
    }

private:
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_cache_;
};

// The age of a lock nobody holds is judged against the clock the caller gives, to the
// nanosecond: an hour old is stale, anything younger or in the future refuses.
TEST_F(InstanceLockTest, AnUnheldLockIsJudgedByTheClockGiven)
{
    const InProcessLock in_home(home_.path());
    const struct {
        const char* name;
        time_t seconds;
        long nanoseconds;  // after the lock was made, as the clock given says
        LockOutcome outcome;
    } cases[] = {
        {"made a moment ago", 0, 0, LockOutcome::busy},
        {"59 minutes old", 59 * 60, 0, LockOutcome::busy},
        {"a nanosecond short of an hour old", 3599, 999'999'999, LockOutcome::busy},
        {"an hour old", 3600, 0, LockOutcome::taken},
        {"61 minutes old", 61 * 60, 0, LockOutcome::taken},
        {"made a second from now", -1, 0, LockOutcome::busy},
        {"made a day from now", -86400, 0, LockOutcome::busy},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::create_directories(lock_path().parent_path());
        test_support::write_file(lock_path(), "judged");
        struct stat made {};
        ASSERT_EQ(::stat(lock_path().c_str(), &made), 0);
        timespec now = made.st_mtim;
        now.tv_sec += row.seconds;
        now.tv_nsec += row.nanoseconds;
        if (now.tv_nsec >= 1'000'000'000) {
            now.tv_nsec -= 1'000'000'000;
            ++now.tv_sec;
        }

        InstanceLock lock = InstanceLock::take(now);

        EXPECT_EQ(lock.outcome(), row.outcome);
        // A stale lock is removed and made anew, empty; a refusing one is left as it was.
        EXPECT_EQ(test_support::read_file(lock_path()), row.outcome == LockOutcome::taken ? "" : "judged");
        lock.release();
        std::filesystem::remove(lock_path());
    }
}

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
    EXPECT_EQ(result.out, "taken\n");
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
    EXPECT_EQ(holder.wait().out, "taken\n");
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

// Another run may break the same stale lock and make its own at the moment this run opens
// it: the new one is fresh, refuses the run and stays, whether it got the old inode's number
// (as ext4 hands it out again at once) or one of its own on the same device.
TEST_F(InstanceLockTest, AStaleLockMadeAnewWhileItIsJudgedRefusesTheRunAndStays)
{
    const struct {
        const char* name;
        const char* variable;
        bool swapped_in;  // the new lock is another file, renamed over the old one
    } cases[] = {
        {"made anew with the old inode number", "CORVANE_LOCK_TOUCH", false},
        {"made anew with an inode of its own", "CORVANE_LOCK_SWAP_IN", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        make_lock(-61 * 60);
        const std::filesystem::path fresh = lock_path().parent_path() / "fresh";
        test_support::write_file(fresh, "another run's lock");
        struct stat before {};
        ASSERT_EQ(::stat((row.swapped_in ? fresh : lock_path()).c_str(), &before), 0);
        test_support::ChildOptions options = test_support::installer_options(home_.path());
        options.env["LD_PRELOAD"] = LOCK_SWAP_SHIM;
        options.env[row.variable] = row.swapped_in ? fresh.string() : "1";
        // A sanitized build would refuse a library loaded before its runtime.
        options.env["ASAN_OPTIONS"] = test_support::asan_options_with("verify_asan_link_order=0");

        expect_refused(test_support::run_child(options));

        struct stat after {};
        ASSERT_EQ(::stat(lock_path().c_str(), &after), 0) << "the new lock was removed";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_LE(std::abs(time(nullptr) - after.st_mtime), 60) << "the lock was not made anew";
        std::filesystem::remove(lock_path());
        std::filesystem::remove(fresh);
    }
}

// The lock this run has just made may be held for an instant by another run that judges it.
// Held briefly, it is taken with its flock; held on and on, the run goes on all the same with
// the file alone, which nobody else can have made. Either way no lock is left behind.
TEST_F(InstanceLockTest, ALockJudgedByAnotherTheMomentItIsMadeIsTakenAllTheSame)
{
    for (const char* held_for : {"1", "3", "1000000"}) {  // flock calls that find the new lock held
        SCOPED_TRACE(held_for);
        test_support::ChildOptions options = test_support::with_file_system_shim(
            test_support::installer_options(home_.path()), test_support::UnnamedFiles::available);
        options.env["CORVANE_LOCKS_HELD_FOR"] = held_for;
        options.argv = {LOCK_DRIVER, "0"};
        EXPECT_EQ(test_support::run_child(options).out, "taken\n");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock_path())));
        expect_proceeded(run());
    }
}

// Where the file system takes no locks, a run that has lasted an hour loses its lock to the
// next one. When it ends, by itself or by a signal, it takes away only its own lock file,
// never the one the newer run made: that one still refuses a third run.
TEST_F(InstanceLockTest, AnOlderRunThatEndsLeavesTheLockOfANewerOneInPlace)
{
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "ended by SIGTERM" : "ended by itself");
        test_support::ChildOptions options = test_support::with_file_system_shim(
            test_support::installer_options(home_.path()), test_support::UnnamedFiles::available);
        options.env["CORVANE_NO_LOCKS"] = "1";
        test_support::ChildOptions older_options = options;
        older_options.argv = {LOCK_DRIVER, by_signal ? "60000" : "1500"};
        test_support::RunningChild older(older_options);
        older.wait_for_out("\n");
        set_mtime(lock_path(), -61 * 60);
        test_support::ChildOptions newer_options = options;
        newer_options.argv = {LOCK_DRIVER, "60000"};
        test_support::RunningChild newer(newer_options);
        newer.wait_for_out("\n");

        if (by_signal)
            older.send_signal(SIGTERM);
        const ChildResult older_result = older.wait();
        EXPECT_EQ(older_result.out, "taken\n");

        EXPECT_TRUE(std::filesystem::exists(lock_path()));
        EXPECT_EQ(test_support::run_child(options).err, busy);
        newer.send_signal(SIGTERM);
        EXPECT_EQ(newer.wait().out, "taken\n");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock_path())));
    }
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
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "taken\n"), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "busy\n"), 11);
    // Whoever lost, no lock is left behind to refuse the next run.
    expect_proceeded(run());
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
