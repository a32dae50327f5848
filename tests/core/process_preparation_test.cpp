// A process of ours as prepare_process leaves it, seen through a driver that does nothing else.
#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using test_support::TempDir;

// The driver reports through a file because its standard output starts out closed. It reads each
// link with an error code, so a descriptor still closed would give an empty line instead of
// /dev/null.
TEST(ProcessPreparation, ClosedStandardDescriptorsAreOpenedOnNullDevice)
{
    TempDir home;
    test_support::ChildOptions options = test_support::installer_options(home.path());
    options.argv = {PROCESS_PREPARATION_DRIVER, "show-fds", (home / "fds").string()};
    options.stdout_to = test_support::OutputTo::closed;
    options.close_stdin = true;
    options.close_stderr = true;
    const auto result = test_support::run_child(options);
    ASSERT_EQ(result.exit_code(), 0);
    EXPECT_EQ(test_support::read_file(home / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

// Writing to a pipe nobody reads raises SIGPIPE, which by default ends the process. The check asks
// only that the driver ended by itself, whatever its exit code.
TEST(ProcessPreparation, VanishedReaderOfStandardOutputDoesNotKill)
{
    TempDir home;
    test_support::ChildOptions options = test_support::installer_options(home.path());
    options.argv = {PROCESS_PREPARATION_DRIVER, "clean-old"};
    options.stdout_to = test_support::OutputTo::broken_pipe;
    const auto result = test_support::run_child(options);
    EXPECT_TRUE(result.exited()) << "killed by signal " << result.term_signal();
}

} // namespace
} // namespace corvane
