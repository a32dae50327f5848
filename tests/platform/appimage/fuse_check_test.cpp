/*
 * Checks FuseCheck's verdict from the outside: for each combination of device and library it
 * builds a sandbox, runs a small program there and compares the word the program prints. Running
 * in a child keeps the arranged device and library apart from the test's own view of the system.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "support/child_run.h"
#include "support/fuse_sandbox.h"
#include "support/temp_home.h"

namespace corvane::test_support {
namespace {

TEST(FuseCheck, NeedsTheDeviceAndAFuse2Library)
{
    const struct {
        const char* name;
        FuseDevice device;
        FuseLibrary library;
        bool usable;
    } cases[] = {
        {"device and library", FuseDevice::present, FuseLibrary::file, true},
        {"library as a link to a file", FuseDevice::present, FuseLibrary::link_to_file, true},
        {"library without the device", FuseDevice::absent, FuseLibrary::file, false},
        {"library as a broken link", FuseDevice::present, FuseLibrary::broken_link, false},
        {"only FUSE 3", FuseDevice::present, FuseLibrary::fuse3_only, false},
        {"no library", FuseDevice::present, FuseLibrary::none, false},
    };
    TempDir folder;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A libfuse.so.2 of the machine that the sandbox cannot hide would turn these rows into
        // "usable". The row without the device still runs, since the absent device alone must give
        // "missing".
        if (!row.usable && row.device == FuseDevice::present && fuse2_outside_sandbox_reach()) {
            std::fprintf(stderr, "skipped %s: libfuse.so.2 lies outside /usr/local/lib on this machine\n", row.name);
            continue;
        }
        ChildOptions options;
        options.argv = in_fuse_sandbox(folder / "scratch", row.device, row.library, {FUSE_CHECK_DRIVER});
        const ChildResult result = run_child(options);
        EXPECT_EQ(result.exit_code(), 0) << result.err;
        EXPECT_EQ(result.out, row.usable ? "usable\n" : "missing\n");
    }
}

} // namespace
} // namespace corvane::test_support
