// The installer's entry: arguments are ignored, and standard streams that are closed or whose
// reader has gone end nothing early.
#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using test_support::TempDir;

// The run without extra arguments sets the expected output and exit code, so the test holds
// whatever the installer's outcome is here. Both runs use one home folder, the second as the first
// left it.
TEST(Main, ArgumentsChangeNothing)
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

// Writing to a pipe whose reader has gone raises SIGPIPE, which ends a process by default. The
// rows ask only for a normal exit, with any code, since the installation itself may fail.
TEST(Main, ClosedOrVanishedStandardStreamsKillNothing)
{
    const struct {
        const char* name;
        test_support::OutputTo stdout_to;
        bool close_others;
    } cases[] = {
        {"standard output's reader gone", test_support::OutputTo::broken_pipe, false},
        {"all three closed", test_support::OutputTo::closed, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir home;
        test_support::ChildOptions options = test_support::installer_options(home.path());
        options.stdout_to = row.stdout_to;
        options.close_stdin = row.close_others;
        options.close_stderr = row.close_others;
        const auto result = test_support::run_child(options);
        EXPECT_TRUE(result.exited()) << "killed by signal " << result.term_signal();
    }
}

} // namespace
} // namespace corvane
