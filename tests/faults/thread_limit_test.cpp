// A user who may start no more threads or processes: the installer's interrupt watcher cannot
// start, and the run goes on as it would with it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/child_run.h"
#include "support/other_user.h"
#include "support/whole_run.h"
#include "test_paths.h"

namespace corvane {
namespace {

using test_support::OtherUser;
using test_support::ProcessLimit;

TEST(ThreadLimit, TheRunGoesOnAsItWouldWithTheWatcher)
{
    if (!OtherUser::available())
        GTEST_SKIP() << "needs root, setpriv(1) and prlimit(1) to run as a user with a thread limit";
    const OtherUser user;
    const std::filesystem::path home = user.root() / "home";
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), OtherUser::first, OtherUser::first), 0);
    const auto run = [&](ProcessLimit limit) {
        test_support::ChildOptions options = test_support::installer_options(home);
        // The leak check of a sanitized build needs a thread of its own at exit.
        options.env["ASAN_OPTIONS"] = test_support::asan_options_with("detect_leaks=0");
        options.argv = OtherUser::as(OtherUser::first, {user.reachable(test_paths::installer)}, limit);
        return test_support::run_child(options);
    };

    const auto usual = run(ProcessLimit::none);
    ASSERT_TRUE(usual.out.starts_with(test_support::title_line)) << usual.err;
    const auto limited = run(ProcessLimit::no_threads);
    EXPECT_TRUE(limited.exited()) << "killed by signal " << limited.term_signal() << ": " << limited.err;
    EXPECT_EQ(limited.exit_code(), usual.exit_code());
    EXPECT_EQ(limited.out, usual.out);
    EXPECT_EQ(limited.err, usual.err);
}

} // namespace
} // namespace corvane
