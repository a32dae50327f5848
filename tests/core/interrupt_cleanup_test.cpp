// What a program of ours tidies up when SIGINT, SIGTERM or SIGHUP ends it, seen through a
// driver that holds a lock file, a working folder, a temporary file and a progress line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "support/child_run.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using test_support::TempDir;

// An interrupted run clears its progress line, removes its working folder, the temporary file
// it was writing and its lock, and dies by the same signal.
TEST(InterruptCleanup, TidiesUpAndDiesByTheSignal)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir home;
        test_support::ChildOptions options = test_support::installer_options(home.path());
        options.argv = {PROCESS_PREPARATION_DRIVER, "interrupt-me"};
        options.stdout_to = test_support::OutputTo::terminal;
        test_support::RunningChild child(options);
        child.wait_for_err("ready");
        const auto setup = home / ".cache/corvane/setup";
        ASSERT_TRUE(std::filesystem::exists(setup / "setup.lock"));
        ASSERT_TRUE(std::filesystem::exists(home / "partial.new"));
        child.send_signal(signal_number);
        const auto result = child.wait();
        EXPECT_EQ(result.term_signal(), signal_number);
        EXPECT_TRUE(std::filesystem::is_empty(setup)) << "signal " << signal_number;
        EXPECT_FALSE(std::filesystem::exists(home / "partial.new")) << "signal " << signal_number;
        const std::string progress = "  10%  1.0 из 10.0 МБ";
        EXPECT_TRUE(result.out.ends_with(progress + "\r" + std::string(21, ' ') + "\r"))
            << "signal " << signal_number << ": " << result.out;
    }
}

// A signal ignored when the program started (trap '' in the shell that started it, nohup)
// stays ignored; the others still tidy up.
TEST(InterruptCleanup, ASignalIgnoredAtTheStartStaysIgnored)
{
    TempDir home;
    test_support::ChildOptions options = test_support::installer_options(home.path());
    options.argv = {"/bin/sh", "-c", "trap '' HUP INT && exec \"$0\" interrupt-me", PROCESS_PREPARATION_DRIVER};
    test_support::RunningChild child(options);
    child.wait_for_err("ready");
    child.send_signal(SIGHUP);
    child.send_signal(SIGINT);
    EXPECT_FALSE(child.ended_within(std::chrono::milliseconds(300)));
    child.send_signal(SIGTERM);
    const auto result = child.wait();
    EXPECT_EQ(result.term_signal(), SIGTERM);
    EXPECT_TRUE(std::filesystem::is_empty(home / ".cache/corvane/setup"));
}

// The tidy-up must not stop at a working folder it cannot look at (here a link to itself,
// which stat cannot resolve): it removes it and goes on to the lock file.
TEST(InterruptCleanup, TidiesUpPastAWorkingFolderThatCannotBeLookedAt)
{
    TempDir home;
    test_support::ChildOptions options = test_support::installer_options(home.path());
    options.argv = {PROCESS_PREPARATION_DRIVER, "interrupt-me"};
    test_support::RunningChild child(options);
    child.wait_for_err("ready");
    const auto setup = home / ".cache/corvane/setup";
    const auto work_dir = setup / ("corvane-setup-" + std::to_string(child.pid()) + "-0");
    std::filesystem::remove_all(work_dir);
    std::filesystem::create_symlink(work_dir.filename(), work_dir);
    child.send_signal(SIGTERM);
    const auto result = child.wait();
    EXPECT_EQ(result.term_signal(), SIGTERM) << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(setup));
}

// A user who may start no more threads or processes: the watcher's thread cannot be started,
// and a signal then acts as on any program.
TEST(InterruptCleanup, WithoutAThreadASignalActsAsOnAnyProgram)
{
    if (!test_support::OtherUser::available())
        GTEST_SKIP() << "needs root, setpriv(1) and prlimit(1) to run as a user with a thread limit";
    const test_support::OtherUser user;
    const std::filesystem::path home = user.root() / "home";
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), test_support::OtherUser::first, test_support::OtherUser::first), 0);
    test_support::ChildOptions options = test_support::installer_options(home);
    // The leak check of a sanitized build needs a thread of its own at exit.
    options.env["ASAN_OPTIONS"] = test_support::asan_options_with("detect_leaks=0");
    options.argv = test_support::OtherUser::as(test_support::OtherUser::first,
                                               {user.reachable(PROCESS_PREPARATION_DRIVER), "interrupt-me"},
                                               test_support::ProcessLimit::no_threads);
    test_support::RunningChild child(options);
    child.wait_for_err("ready");
    child.send_signal(SIGINT);
    const auto result = child.wait();
    EXPECT_EQ(result.term_signal(), SIGINT) << result.err;
    // Nothing tidied up: the lock file stays, as after any killed run.
    EXPECT_TRUE(std::filesystem::exists(home / ".cache/corvane/setup/setup.lock"));
}

} // namespace
} // namespace corvane
