// The installer file in the working folder: made new by either way of downloading, whatever
// stood at its name before, and opened for the check and the installation without following
// a link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "install/verify/signature_check.h"
#include "support/download_network.h"

namespace corvane {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Runs both ways of downloading against a symlink whose target exists and against one whose target
// doesn't. A write through the link would change the target in the first case and create it in the
// second, so each row looks at the target as well as at the result.
TEST(InstallerFile, ALinkAtItsNameIsReplacedNeverWrittenThrough)
{
    TempDir files;
    const std::string small = varied_bytes(300000, 31);
    // Above the 4 MiB from which a download goes in chunks, while 300000 bytes stay below it.
    const std::string large = varied_bytes(5 * mib, 32);
    write_file(files / "small", small);
    write_file(files / "large", large);
    const struct {
        const char* name;
        const char* path;
        const std::string& bytes;
        bool dangling;  // the link points at a file that does not exist
    } cases[] = {
        {"whole-file download", "/small", small, false},
        {"whole-file download, dangling link", "/small", small, true},
        {"parallel download", "/large", large, false},
        {"parallel download, dangling link", "/large", large, true},
    };
    FixtureOptions options;
    // The last reply of a route is repeated, so this one serves the probe and the plain download
    // of both rows that ask for it.
    options.routes["/small"] = {file_reply(files / "small", false)};
    options.routes["/large"] = {file_reply(files / "large")};
    DownloadNetwork network(options);

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir elsewhere;
        const fs::path victim = elsewhere / "victim";
        if (!row.dangling)
            write_file(victim, "not to be touched");
        const fs::path installer = network.work / "corvane-launcher.AppImage";
        // The rows share one working folder, and create_symlink fails on a taken name, so the file
        // left by the row before must go first.
        fs::remove(installer);
        fs::create_symlink(victim, installer);

        const auto downloaded = network.download(row.path);

        ASSERT_TRUE(downloaded) << downloaded.error().message;
        // Asks about the name itself. Comparing the bytes alone would not do, since reading
        // follows a link.
        EXPECT_FALSE(fs::is_symlink(*downloaded));
        EXPECT_TRUE(same_bytes(read_file(*downloaded), row.bytes));
        if (row.dangling)
            EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
        else
            EXPECT_EQ(read_file(victim), "not to be touched");
    }
}

TEST(InstallerFile, IsOpenedForReadingWithoutFollowingALink)
{
    TempDir work;
    const fs::path installer = work / "corvane-launcher.AppImage";
    const fs::path other = work / "other";
    write_file(other, "some other file");
    const struct {
        const char* name;
        void (*arrange)(const fs::path& installer, const fs::path& other);
        // Holds the system's text and number too: 2 is ENOENT, and 40 is ELOOP on Linux, which
        // open gives for a link under O_NOFOLLOW.
        std::string message;  // empty: opened
    } cases[] = {
        {"a regular file", [](const fs::path& at, const fs::path&) { write_file(at, "downloaded"); }, ""},
        {"nothing there", [](const fs::path&, const fs::path&) {},
         "не открыть скачанный установщик: No such file or directory (os error 2)"},
        {"a link to another file", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); },
         "не открыть скачанный установщик: Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Removes a link itself and not its target, so "other" outlives the rows; in the first row
        // there is nothing to remove, which is no error.
        fs::remove(installer);
        row.arrange(installer, other);
        const auto opened = open_downloaded_installer(installer);
        if (row.message.empty()) {
            ASSERT_TRUE(opened) << opened.error().message;
            char first[10];
            // "downloaded" is exactly ten bytes, and no terminator is read, hence the explicit
            // length in the comparison below.
            EXPECT_EQ(::read(opened->get(), first, sizeof first), 10);
            EXPECT_EQ(std::string(first, sizeof first), "downloaded");
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message, row.message);
        }
    }
}

} // namespace
} // namespace corvane
