/*
 * Lays out a throwaway home and working folder on disk and describes a run of the installation
 * driver confined to them. The constructor makes only the folders and the installer copy; the
 * other paths are just names to check after a run.
 */
#include "support/install_folders.h"

#include <gtest/gtest.h>

#include "test_paths.h"

namespace corvane::test_support {

InstallFolders::InstallFolders()
{
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(FAKE_APPIMAGE, installer);
}

ChildOptions InstallFolders::install_options(const std::string& icon_mode) const
{
    ChildOptions options;
    options.argv = {DESKTOP_DRIVER, work.string(), installer.string()};
    // The XDG variables carry no value, so the host's settings cannot move files away from the
    // .local/share paths expected under HOME.
    options.env = {
        {"HOME", home.string()},
        {"PATH", test_paths::fake_tools},
        {"CORVANE_FAKE_ICON", icon_mode},
        {"CORVANE_FAKE_TOOL_LOG", tool_log.string()},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_DATA_DIRS", std::nullopt},
    };
    return options;
}

void expect_valid_desktop_entry(const std::filesystem::path& entry)
{
    ChildOptions validate;
    validate.argv = {"/usr/bin/desktop-file-validate", entry.string()};
    const ChildResult result = run_child(validate);
    EXPECT_EQ(result.exit_code(), 0);
    // Output counts as well as status: a remark printed with exit status 0 still fails.
    EXPECT_EQ(result.out + result.err, "");
}

} // namespace corvane::test_support
