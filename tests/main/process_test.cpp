#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/child_run.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using testing::TempDir;

TEST(ProcessStart, ArgumentsChangeNothing)
{
    TempDir home;
    testing::ChildOptions options = testing::installer_options(home.path());
    const auto plain = testing::run_child(options);
    options.argv.insert(options.argv.end(), {"--help", "-v", "--appimage-extract"});
    const auto with_arguments = testing::run_child(options);
    EXPECT_EQ(with_arguments.out, plain.out);
    EXPECT_EQ(with_arguments.err, plain.err);
    EXPECT_EQ(with_arguments.exit_code(), plain.exit_code());
}

TEST(ProcessStart, VanishedReaderOfStandardOutputDoesNotKill)
{
    TempDir home;
    testing::ChildOptions options = testing::installer_options(home.path());
    options.stdout_to = testing::OutputTo::broken_pipe;
    const auto result = testing::run_child(options);
    EXPECT_TRUE(result.exited()) << "killed by signal " << result.term_signal();
}

TEST(ProcessStart, ClosedStandardDescriptorsAreOpenedOnNullDevice)
{
    TempDir home;
    testing::ChildOptions options = testing::installer_options(home.path());
    options.argv = {RUN_DRIVER, "show-fds", (home / "fds").string()};
    options.stdout_to = testing::OutputTo::closed;
    options.close_stdin = true;
    options.close_stderr = true;
    const auto result = testing::run_child(options);
    ASSERT_EQ(result.exit_code(), 0);
    EXPECT_EQ(testing::read_file(home / "fds"), "/dev/null\n/dev/null\n/dev/null\n");

    options = testing::installer_options(home.path());
    options.stdout_to = testing::OutputTo::closed;
    options.close_stdin = true;
    options.close_stderr = true;
    EXPECT_TRUE(testing::run_child(options).exited());
}

// An interrupted run clears its progress line, removes its working folder, the temporary file
// it was writing and its lock, and dies by the same signal.
TEST(ProcessStart, InterruptionTidiesUpAndDiesByTheSignal)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir home;
        testing::ChildOptions options = testing::installer_options(home.path());
        options.argv = {RUN_DRIVER, "interrupt-me"};
        options.stdout_to = testing::OutputTo::terminal;
        testing::RunningChild child(options);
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

} // namespace
} // namespace corvane
