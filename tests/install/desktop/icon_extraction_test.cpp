/*
 * Runs the installation stage against a fake AppImage whose icon mode selects how extraction turns
 * out. Each run must succeed with or without an icon. The result is read back from two places that
 * have to agree, icon.png in the launcher folder and the Icon line of the entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/install_folders.h"
#include "support/fake_appimage.h"

namespace corvane::test_support {
namespace {

namespace fs = std::filesystem;
using fake_appimage::dir_icon_bytes;
using fake_appimage::linked_icon_bytes;

constexpr std::string_view old_icon = "icon of an earlier installation";

std::string icon_line(const fs::path& entry)
{
    const std::string text = read_file(entry);
    const auto start = text.find("\nIcon=");
    return start == std::string::npos ? "" : text.substr(start + 1, text.find('\n', start + 1) - start - 1);
}

TEST(IconExtraction, TakesTheIconOutOfTheAppImageOrDoesWithoutOne)
{
    // An empty icon marks the modes that must end without a new icon, whether extraction fails or
    // leaves something unusable.
    const struct {
        const char* icon_mode;  // see fake_appimage.cpp
        std::string_view icon;  // expected bytes of icon.png; empty: no icon this run
        bool stale_tree = false; // an earlier extraction is left in the icon work folder
    } cases[] = {
        {"file", dir_icon_bytes},
        {"relative", linked_icon_bytes},
        {"nested", linked_icon_bytes},
        {"chained", linked_icon_bytes},
        {"absolute", {}},
        {"dotdot", {}},
        {"fail", {}},
        {"killed", {}},
        {"second-fails", {}},
        {"missing", {}},
        {"missing", {}, true},
        {"directory", {}},
        {"dangling", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.icon_mode) + (row.stale_tree ? " with a stale tree" : ""));
        InstallFolders folders;
        fs::create_directories(folders.launcher_folder);
        // An icon from before lies in place, so the test can tell a replaced file from an
        // untouched one.
        write_file(folders.icon, old_icon);
        if (row.stale_tree) {
            // The leftover tree holds a perfectly readable icon. With mode "missing" this run
            // supplies none, so picking up the old one would show as dir_icon_bytes in icon.png.
            fs::create_directories(folders.work / "icon/squashfs-root");
            write_file(folders.work / "icon/squashfs-root/.DirIcon", dir_icon_bytes);
        }

        const ChildResult result = run_child(folders.install_options(row.icon_mode));
        ASSERT_EQ(result.exit_code(), 0) << result.err;
        EXPECT_EQ(result.out, "Устанавливаем…\n");
        if (row.icon.empty()) {
            EXPECT_EQ(read_file(folders.icon), old_icon);
            // The entry names the theme icon even though an older icon.png still exists on disk.
            EXPECT_EQ(icon_line(folders.entry), "Icon=corvane-launcher");
        } else {
            EXPECT_EQ(read_file(folders.icon), row.icon);
            EXPECT_EQ(icon_line(folders.entry), "Icon=" + folders.icon.string());
        }
    }
}

TEST(IconExtraction, ExtractsInsideTheIconFolderOfTheWorkingFolder)
{
    InstallFolders folders;
    ChildOptions options = folders.install_options("relative");
    // The driver starts in an unrelated folder, which has to exist before the run. Finding it
    // empty afterwards shows that nothing was unpacked into the caller's current folder.
    options.cwd = folders.root / "elsewhere";
    fs::create_directories(options.cwd);
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(folders.work / "icon/squashfs-root/.DirIcon"));
    EXPECT_EQ(read_file(folders.work / "icon/squashfs-root/corvane-launcher.png"), linked_icon_bytes);
    EXPECT_TRUE(fs::is_empty(options.cwd));
}

} // namespace
} // namespace corvane::test_support
