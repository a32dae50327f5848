// Twenty copies of the installer let go at the same moment in one home: exactly one installs,
// every other is refused by the lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/instance_lock/instance_lock.h"
#include "platform/posix/unique_fd.h"
#include "support/published_build.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::Home;
using test_support::Publication;
using test_support::PublishedBuild;
using test_support::RunningChild;

constexpr int copies = 20;

// Whether the process is a shell that sleeps: a gated copy waiting at its gate.
bool waiting_at_gate(pid_t pid)
{
    std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
    std::string program;
    std::getline(command, program, '\0');
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t comm_end = line.rfind(')');
    return program == "/bin/sh" && comm_end != std::string::npos && line.substr(comm_end + 2, 1) == "S";
}

TEST(ConcurrentStart, OneOfTwentyCopiesInstallsAndTheOthersAreBusy)
{
    const PublishedBuild build(Publication {});
    const Home home;
    // Each copy waits for one line from the gate before it turns into the installer. The gate
    // is held open for reading and writing here, so that no copy ever blocks on opening it.
    const std::filesystem::path gate_path = home.root / "gate";
    ASSERT_EQ(::mkfifo(gate_path.c_str(), 0600), 0);
    const UniqueFd gate(::open(gate_path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(gate.valid());

    ChildOptions installer = home.installer();
    build.route_through_proxy(installer);
    ChildOptions gated = installer;
    gated.argv = {"/bin/sh", "-c", "read -r _ < \"$0\" && exec \"$@\"", gate_path.string()};
    gated.argv.insert(gated.argv.end(), installer.argv.begin(), installer.argv.end());
    std::vector<RunningChild> children;
    children.reserve(copies);
    for (int i = 0; i < copies; ++i)
        children.emplace_back(gated);

    // Once every copy waits (or after a while in any case), one write lets them all go.
    for (auto waited = 0ms; waited < 10s; waited += 10ms) {
        int waiting = 0;
        for (const RunningChild& child : children)
            waiting += waiting_at_gate(child.pid());
        if (waiting == copies)
            break;
        std::this_thread::sleep_for(10ms);
    }
    const std::string release(copies, '\n');
    ASSERT_EQ(::write(gate.get(), release.data(), release.size()), static_cast<ssize_t>(release.size()));

    std::vector<ChildResult> results;
    for (RunningChild& child : children)
        results.push_back(child.wait());

    int installs = 0;
    for (const ChildResult& result : results) {
        if (result.exit_code() == 0) {
            ++installs;
            EXPECT_TRUE(test_support::installed(result, home));
        } else {
            EXPECT_EQ(result.exit_code(), 1) << "wait status " << result.wait_status;
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, std::string(busy_message) + "\n");
        }
    }
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(test_support::intact_launcher(home.appimage, build.appimage()));
    EXPECT_TRUE(test_support::empty_or_absent(home.setup_folder));
}

} // namespace
} // namespace corvane
