/*
 * Runs the installer or a driver program as a child process and checks how it copes with its
 * surroundings: odd arguments, closed or broken standard streams, interrupting signals and a user
 * who may start no threads. The signal tests first wait for the driver to say "ready", because the
 * lock and temporary files are sure to exist only from then on. They then send the signal and look
 * at how the child ended and what it left in its home folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace corvane {
namespace {

using test_support::TempDir;

TEST(ProcessStart, ArgumentsChangeNothing)
{
    TempDir home;
    test_support::ChildOptions options = test_support::installer_options(home.path());
    const auto plain = test_support::run_child(options);
    options.argv.insert(options.argv.end(), {"--help", "-v", "--appimage-extract"});
    const auto with_arguments = test_support::run_child(options);
    EXPECT_EQ(with_arguments.out, plain.out);
    EXPECT_EQ(with_arguments.err, plain.err);
    EXPECT_EQ(with_arguments.exit_code(), plain.exit_code());
}

// By default SIGPIPE would end the process at its first write to a pipe without a reader. The exit
// code is left open.
TEST(ProcessStart, VanishedReaderOfStandardOutputDoesNotKill)
{
    TempDir home;
    test_support::ChildOptions options = test_support::installer_options(home.path());
    options.stdout_to = test_support::OutputTo::broken_pipe;
    const auto result = test_support::run_child(options);
    EXPECT_TRUE(result.exited()) << "killed by signal " << result.term_signal();
}

TEST(ProcessStart, ClosedStandardDescriptorsAreOpenedOnNullDevice)
{
    TempDir home;
    test_support::ChildOptions options = test_support::installer_options(home.path());
    // The driver reports into a file, as its own standard streams are closed. Descriptors 0 to 2
    // must be taken: open hands out the lowest free number, so a file opened later could otherwise
    // receive the program's output.
    options.argv = {RUN_DRIVER, "show-fds", (home / "fds").string()};
    options.stdout_to = test_support::OutputTo::closed;
    options.close_stdin = true;
    options.close_stderr = true;
    const auto result = test_support::run_child(options);
    ASSERT_EQ(result.exit_code(), 0);
    EXPECT_EQ(test_support::read_file(home / "fds"), "/dev/null\n/dev/null\n/dev/null\n");

    // Fresh options bring back the installer's own command line in place of the driver's, so the
    // closed streams have to be set again.
    options = test_support::installer_options(home.path());
    options.stdout_to = test_support::OutputTo::closed;
    options.close_stdin = true;
    options.close_stderr = true;
    EXPECT_TRUE(test_support::run_child(options).exited());
}

// An interrupted run clears its progress line, removes its working folder, the temporary file
// it was writing and its lock, and dies by the same signal.
TEST(ProcessStart, InterruptionTidiesUpAndDiesByTheSignal)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir home;
        test_support::ChildOptions options = test_support::installer_options(home.path());
        options.argv = {RUN_DRIVER, "interrupt-me"};
        options.stdout_to = test_support::OutputTo::terminal;
        test_support::RunningChild child(options);
        child.wait_for_err("ready");
        const auto setup = home / ".cache/corvane/setup";
        // Without this check an empty folder at the end would prove nothing, as the files might
        // never have been made.
        ASSERT_TRUE(std::filesystem::exists(setup / "setup.lock"));
        ASSERT_TRUE(std::filesystem::exists(home / "partial.new"));
        child.send_signal(signal_number);
        const auto result = child.wait();
        EXPECT_EQ(result.term_signal(), signal_number);
        EXPECT_TRUE(std::filesystem::is_empty(setup)) << "signal " << signal_number;
        EXPECT_FALSE(std::filesystem::exists(home / "partial.new")) << "signal " << signal_number;
        const std::string progress = "  10%  1.0 из 10.0 МБ";
        // The line is wiped by column, not by byte: the progress text is 21 characters wide but 25
        // bytes long in UTF-8, as its four Cyrillic letters take two bytes each. Hence the
        // written-out 21 instead of size().
        EXPECT_TRUE(result.out.ends_with(progress + "\r" + std::string(21, ' ') + "\r"))
            << "signal " << signal_number << ": " << result.out;
    }
}

// The tidy-up must not stop at a working folder it cannot look at (here a link to itself,
// which stat cannot resolve): it removes it and goes on to the lock file.
TEST(ProcessStart, InterruptionTidiesUpPastAWorkingFolderThatCannotBeLookedAt)
{
    TempDir home;
    test_support::ChildOptions options = test_support::installer_options(home.path());
    options.argv = {RUN_DRIVER, "interrupt-me"};
    test_support::RunningChild child(options);
    child.wait_for_err("ready");
    const auto setup = home / ".cache/corvane/setup";
    const auto work_dir = setup / ("corvane-setup-" + std::to_string(child.pid()) + "-0");
    std::filesystem::remove_all(work_dir);
    // The target is the bare name, resolved in the link's own folder, so the link leads to itself
    // and stat fails with ELOOP.
    std::filesystem::create_symlink(work_dir.filename(), work_dir);
    child.send_signal(SIGTERM);
    const auto result = child.wait();
    EXPECT_EQ(result.term_signal(), SIGTERM) << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(setup));
}

// A user who may start no more threads or processes: the interrupt watcher's thread cannot
// be started.
class WithoutThreads : public ::testing::Test {
protected:
    static constexpr uid_t user = 65533;

    void SetUp() override
    {
        // Root is needed to switch to another user, and that user is needed because Linux does not
        // hold root to the process limit.
        if (::geteuid() != 0 || !std::filesystem::exists(setpriv) || !std::filesystem::exists(prlimit))
            GTEST_SKIP() << "needs root, setpriv(1) and prlimit(1) to run as a user with a thread limit";
        ::chmod(root_.path().c_str(), 0755);
        std::filesystem::create_directory(home_);
        // The child runs as this user and must be able to write to its home folder, which root has
        // just created.
        ASSERT_EQ(::chown(home_.c_str(), user, user), 0);
    }

    // argv run as the user, with RLIMIT_NPROC at 0 when `limited`.
    test_support::ChildOptions as_user(std::vector<std::string> argv, bool limited) const
    {
        test_support::ChildOptions options = test_support::installer_options(home_);
        // The leak check of a sanitized build needs a thread of its own at exit.
        options.env["ASAN_OPTIONS"] = test_support::asan_options_with("detect_leaks=0");
        // Each tool replaces itself with the command after it, so the process id stays the same
        // and a signal sent to the child reaches the program. For the same reason a limit of 0
        // does not stop the launch: it bars new processes and threads, not exec.
        std::vector<std::string> wrapped = {setpriv, "--reuid=" + std::to_string(user),
                                            "--regid=" + std::to_string(user), "--clear-groups"};
        if (limited)
            wrapped.insert(wrapped.end(), {prlimit, "--nproc=0"});
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        options.argv = wrapped;
        return options;
    }

    static constexpr char setpriv[] = "/usr/bin/setpriv";
    static constexpr char prlimit[] = "/usr/bin/prlimit";
    TempDir root_;
    std::filesystem::path home_ = root_ / "home";
};

TEST_F(WithoutThreads, TheRunGoesOnAsItWouldWithTheWatcher)
{
    const auto usual = test_support::run_child(as_user({test_paths::installer}, false));
    // Makes sure the installer really started under setpriv; two equally failed launches would
    // otherwise compare as equal.
    ASSERT_TRUE(usual.out.starts_with("Corvane Launcher — установка\n")) << usual.err;
    const auto limited = test_support::run_child(as_user({test_paths::installer}, true));
    EXPECT_TRUE(limited.exited()) << "killed by signal " << limited.term_signal() << ": " << limited.err;
    EXPECT_EQ(limited.exit_code(), usual.exit_code());
    EXPECT_EQ(limited.out, usual.out);
    EXPECT_EQ(limited.err, usual.err);
}

// With no watcher thread the signal keeps its default action, so the process dies by it at once.
TEST_F(WithoutThreads, ASignalThenActsAsOnAnyProgram)
{
    test_support::RunningChild child(as_user({RUN_DRIVER, "interrupt-me"}, true));
    child.wait_for_err("ready");
    child.send_signal(SIGINT);
    const auto result = child.wait();
    EXPECT_EQ(result.term_signal(), SIGINT) << result.err;
    // Nothing tidied up: the lock file stays, as after any killed run.
    EXPECT_TRUE(std::filesystem::exists(home_ / ".cache/corvane/setup/setup.lock"));
}

} // namespace
} // namespace corvane
