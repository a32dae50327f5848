// A run overtaken by the clock: its lock and working folder are more than an hour old while it
// still downloads. A second start must not take the lock, nor clear the folder away, nor
// replace the AppImage beside the first run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/instance_lock/instance_lock.h"
#include "support/file_system_shim.h"
#include "support/published_build.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildResult;
using test_support::Publication;
using test_support::WholeRun;

void make_old(const fs::path& path)
{
    const timespec an_hour_and_a_minute_ago = {std::time(nullptr) - 61 * 60, 0};
    const timespec times[2] = {an_hour_and_a_minute_ago, an_hour_and_a_minute_ago};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Also where NFS's rule holds: an exclusive flock needs a descriptor open for writing, and
// there are no unnamed files.
TEST(OvertakenRun, ARunOlderThanAnHourKeepsItsLockAndInstallsWhole)
{
    for (const bool nfs : {false, true}) {
        SCOPED_TRACE(nfs ? "under NFS's rule" : "on a local file system");
        // The AppImage stops for a while a little into its body, so that the first run is
        // still downloading when it is made old and the second one starts.
        WholeRun run(Publication {.replies = test_support::pausing_replies(8, 3s)});
        if (nfs) {
            run.options = test_support::with_file_system_shim(run.options, test_support::UnnamedFiles::missing);
            run.options.env["CORVANE_NFS_LOCKS"] = "1";
        }
        run.home.install_previous(test_support::stand_in_appimage(3));
        test_support::RunningChild first(run.options);
        first.wait_for_out(test_support::download_status);
        const fs::path work_dir = run.home.setup_folder / ("corvane-setup-" + std::to_string(first.pid()) + "-0");
        ASSERT_TRUE(fs::is_directory(work_dir));
        make_old(run.home.setup_folder / "setup.lock");
        make_old(work_dir);

        const ChildResult second = test_support::run_child(run.options);

        EXPECT_EQ(second.exit_code(), 1);
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(second.err, std::string(busy_message) + "\n");
        EXPECT_TRUE(fs::is_directory(work_dir));
        const ChildResult result = first.wait();
        EXPECT_TRUE(test_support::installed(result, run.home));
        EXPECT_TRUE(test_support::intact_launcher(run.home.appimage, run.build.appimage()));
        EXPECT_TRUE(test_support::empty_or_absent(run.home.setup_folder));
    }
}

} // namespace
} // namespace corvane
