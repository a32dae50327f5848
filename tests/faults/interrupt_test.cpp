// Whole runs interrupted by SIGINT, SIGTERM or SIGHUP at random moments of the download and
// the installation. Every run must die by its signal (or finish first), leave the setup folder
// empty and leave a complete AppImage installed, the earlier one or the new one, and no ".new"
// file beside it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/launch/launcher_start.h"
#include "support/orphan_reaper.h"
#include "support/published_build.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::Home;
using test_support::PublishedBuild;
using test_support::read_file;
using test_support::RunningChild;

constexpr std::size_t mib = 1048576;
constexpr int rounds_anywhere = 9;
constexpr std::size_t runs_at_once = 3;
constexpr int rounds_in_install = 6;
// From the signature check's status line on: the check and the installation take about
// 70 ms for the AppImages published here, so that some signals fall into the launcher's watch.
constexpr auto install_window = 100ms;
constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};
// The launcher's start is watched for this long before a run ends.
constexpr std::chrono::seconds launcher_watch(launcher_watch_seconds);

// The last status line a run printed, or "" when it printed none.
std::string last_status(const std::string& out)
{
    static const char* const statuses[] = {"Ищем", "Скачиваем", "Проверяем", "Устанавливаем", "Готово"};
    std::string last;
    for (const char* status : statuses) {
        if (out.find(std::string("\n") + status) != std::string::npos)
            last = status;
    }
    return last;
}

struct Round {
    const PublishedBuild* build = nullptr;
    int signal_number = 0;
    Clock::duration delay {};
};

class InterruptedRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* given = std::getenv("CORVANE_INTERRUPT_SEED");
        seed_ = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device {}();
        // Every failure names the seed; CORVANE_INTERRUPT_SEED repeats the rounds' choices.
        std::cout << "interrupt rounds with seed " << seed_ << "\n";
    }

    // Checks one round's run into `home`, which held `previous`, and tallies where it was
    // stopped.
    void check(const ChildResult& result, const Round& round, const Home& home, const std::string& previous)
    {
        const std::string reached = last_status(result.out);
        SCOPED_TRACE("last status line: " + (reached.empty() ? std::string("none") : reached));
        const bool finished = result.exit_code() == 0;
        EXPECT_TRUE(result.term_signal() == round.signal_number || finished)
            << "wait status " << result.wait_status << " after signal " << round.signal_number << "; " << result.err;
        if (finished) {
            EXPECT_EQ(reached, "Готово");
        }
        EXPECT_TRUE(test_support::empty_or_absent(home.setup_folder));

        // Whole and runnable: the new AppImage, or else the earlier one.
        const bool is_new = read_file(home.appimage) == round.build->appimage();
        EXPECT_TRUE(test_support::intact_launcher(home.appimage, is_new ? round.build->appimage() : previous));
        fs::path temporary = home.appimage;
        temporary += ".new";
        const bool left_temporary = fs::exists(temporary);
        EXPECT_FALSE(left_temporary) << "a \".new\" left beside the AppImage";
        EXPECT_FALSE(fs::exists(home.entry_folder / "corvane-launcher.desktop.new"));
        if (reached == "Готово") {
            EXPECT_TRUE(is_new);
        }
        ++stopped_in_[(finished ? "finished after " : "stopped after ") + (reached.empty() ? "start" : reached)
                      + (left_temporary ? ", \".new\" left" : "")];
    }

    unsigned seed_ = 0;
    std::map<std::string, int> stopped_in_;
};

TEST_F(InterruptedRun, EndsByItsSignalWithNothingLeftAndAWholeAppImage)
{
    SCOPED_TRACE("seed " + std::to_string(seed_));
    std::mt19937 random(seed_);
    const test_support::OrphanReaper reaper;
    // Whole-file download and the four parallel chunks.
    // A pause in every body, so that the download takes a noticeable part of a run.
    const test_support::AppImageReplies pausing = test_support::pausing_replies(8, 300ms);
    const auto builds = test_support::make_together<PublishedBuild>(
        {{.padding = 0, .replies = pausing}, {.padding = 5 * mib, .replies = pausing}});
    const std::string previous = test_support::stand_in_appimage(3);
    std::vector<std::unique_ptr<Home>> homes;
    const auto new_home = [&] {
        homes.push_back(std::make_unique<Home>());
        homes.back()->install_previous(previous);
        return homes.back().get();
    };
    const auto installer = [](const Home& home, const PublishedBuild& build) {
        ChildOptions options = home.installer();
        build.route_through_proxy(options);
        return options;
    };

    // One uninterrupted run of each build tells how long a run works before the launcher (the
    // first runs are the slower ones: the shorter time is taken).
    Clock::duration working = Clock::duration::max();
    {
        std::vector<const Home*> calibration;
        std::vector<ChildOptions> runs;
        for (const auto& build : builds) {
            calibration.push_back(new_home());
            runs.push_back(installer(*calibration.back(), *build));
        }
        const std::vector<ChildResult> results = test_support::run_together(runs);
        for (std::size_t i = 0; i < results.size(); ++i) {
            ASSERT_EQ(results[i].exit_code(), 0) << results[i].err;
            check(results[i], {builds[i].get(), 0, {}}, *calibration[i], previous);
            working = std::min(working, results[i].elapsed - launcher_watch);
        }
    }
    working = std::max<Clock::duration>(working, 200ms);

    std::uniform_int_distribution<std::size_t> which_signal(0, std::size(interrupting_signals) - 1);
    const auto milliseconds = [](Clock::duration duration) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
    };

    // Signals at any moment of a run, in waves of runs started together; runs vary, so a few
    // signals still fall into the launcher's watch.
    std::uniform_int_distribution<long long> any_moment(0, std::chrono::duration_cast<std::chrono::milliseconds>(working).count());
    for (int done = 0; done < rounds_anywhere;) {
        const std::set<pid_t> own = test_support::OrphanReaper::children();
        std::vector<Round> wave;
        std::vector<const Home*> wave_homes;
        for (std::size_t i = 0; i < runs_at_once && done < rounds_anywhere; ++i, ++done) {
            wave.push_back({builds[done % builds.size()].get(), interrupting_signals[which_signal(random)],
                            std::chrono::milliseconds(any_moment(random))});
            wave_homes.push_back(new_home());
        }
        const Clock::time_point start = Clock::now();
        std::vector<RunningChild> children;
        for (std::size_t i = 0; i < wave.size(); ++i)
            children.emplace_back(installer(*wave_homes[i], *wave[i].build));
        std::vector<std::size_t> order(wave.size());
        std::iota(order.begin(), order.end(), std::size_t {0});
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wave[a].delay < wave[b].delay; });
        for (const std::size_t i : order) {
            std::this_thread::sleep_until(start + wave[i].delay);
            children[i].send_signal(wave[i].signal_number);
        }
        for (std::size_t i = 0; i < wave.size(); ++i) {
            SCOPED_TRACE("signal " + std::to_string(wave[i].signal_number) + " after " + milliseconds(wave[i].delay));
            check(children[i].wait(), wave[i], *wave_homes[i], previous);
        }
        // What the killed runs had started works in their homes; it ends before they go.
        test_support::OrphanReaper::wait_for_orphans(own);
    }

    // Signals soon after the download, while the file is checked and installed, one run at a
    // time: the moment is taken from the run's own output.
    std::uniform_int_distribution<long long> install_moment(0, std::chrono::duration_cast<std::chrono::milliseconds>(install_window).count());
    for (int done = 0; done < rounds_in_install; ++done) {
        const std::set<pid_t> own = test_support::OrphanReaper::children();
        const Round round {builds[done % builds.size()].get(), interrupting_signals[which_signal(random)],
                           std::chrono::milliseconds(install_moment(random))};
        const Home* home = new_home();
        RunningChild child(installer(*home, *round.build));
        child.wait_for_out(test_support::check_status);
        std::this_thread::sleep_for(round.delay);
        child.send_signal(round.signal_number);
        SCOPED_TRACE("signal " + std::to_string(round.signal_number) + " " + milliseconds(round.delay)
                     + " after the signature check's status line");
        check(child.wait(), round, *home, previous);
        test_support::OrphanReaper::wait_for_orphans(own);
    }

    for (const auto& [where, count] : stopped_in_)
        std::cout << "  " << count << " run(s) " << where << "\n";
}

// A signal ignored when the run started (here by the shell's trap, as nohup and background
// jobs of a script do) stays ignored: the run goes on through it and installs.
TEST(IgnoredSignal, LeavesTheRunGoingToTheEnd)
{
    test_support::WholeRun run(test_support::Publication {.replies = test_support::pausing_replies(8, 500ms)});
    std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' HUP && exec \"$@\"", "sh"};
    argv.insert(argv.end(), run.options.argv.begin(), run.options.argv.end());
    run.options.argv = argv;
    RunningChild child(run.options);
    child.wait_for_out(test_support::download_status);
    child.send_signal(SIGHUP);

    const ChildResult result = child.wait();

    EXPECT_TRUE(test_support::installed(result, run.home)) << "wait status " << result.wait_status;
    EXPECT_TRUE(test_support::intact_launcher(run.home.appimage, run.build.appimage()));
    EXPECT_TRUE(test_support::empty_or_absent(run.home.setup_folder));
}

} // namespace
} // namespace corvane
