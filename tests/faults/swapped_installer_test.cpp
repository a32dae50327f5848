// The installer file is swapped for another at its name right after the signature check has
// opened it: whatever opens the name after that gets the other file, at whichever step, and
// what is installed must still be the signed build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/published_build.h"
#include "support/temp_home.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(SwappedInstaller, TheInstallationTakesTheFileTheCheckOpenedNotWhatItsNameHoldsNow)
{
    test_support::WholeRun run;
    const fs::path other = run.home.root / "other.AppImage";
    test_support::write_file(other, test_support::stand_in_appimage(7));
    const fs::path swapped = run.home.root / "swapped";
    run.options.env["LD_PRELOAD"] = SWAP_INSTALLER_SHIM;
    run.options.env["ASAN_OPTIONS"] = test_support::asan_options_with("verify_asan_link_order=0");
    run.options.env["CORVANE_SWAP_WITH"] = other.string();
    run.options.env["CORVANE_SWAP_DONE"] = swapped.string();

    const test_support::ChildResult result = test_support::run_child(run.options);

    ASSERT_TRUE(fs::exists(swapped)) << "the swap did not happen";
    EXPECT_TRUE(test_support::installed(result, run.home));
    EXPECT_TRUE(test_support::intact_launcher(run.home.appimage, run.build.appimage()));
}

} // namespace
} // namespace corvane
