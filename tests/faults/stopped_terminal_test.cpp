// A run on a terminal whose output the user has stopped (Ctrl-S): an interrupt must still
// tidy up and end the run at once, whatever the terminal can take.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/published_build.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Publication;
using test_support::WholeRun;

TEST(StoppedTerminal, AnInterruptRemovesTheLockAndTheWorkingFolderAndEndsTheRunAtOnce)
{
    // The download stops a little into its body, after the first progress has been drawn.
    WholeRun run(Publication {.replies = test_support::pausing_replies(4, 10s)});
    run.options.stdout_to = test_support::OutputTo::terminal;
    test_support::RunningChild child(run.options);
    child.wait_for_out("Скачиваем Corvane Launcher 3.1.4…");
    child.wait_for_out("%");
    const fs::path work_dir = run.home.setup_folder / ("corvane-setup-" + std::to_string(child.pid()) + "-0");
    ASSERT_TRUE(fs::exists(run.home.setup_folder / "setup.lock"));
    ASSERT_TRUE(fs::is_directory(work_dir));
    child.type("\x13");

    child.send_signal(SIGTERM);
    const bool ended = child.ended_within(1s);

    EXPECT_TRUE(ended);
    EXPECT_FALSE(fs::exists(fs::symlink_status(run.home.setup_folder / "setup.lock")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(work_dir)));
    // Let a run that is still waiting for the terminal go on, so that it can be reaped.
    child.type("\x11");
    EXPECT_EQ(child.wait().term_signal(), SIGTERM);
}

} // namespace
} // namespace corvane
