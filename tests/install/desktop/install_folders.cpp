/*
 * Lays out a home, a work folder and a copy of the fake AppImage, then builds the driver's command
 * line and environment around them.
 */
#include "install_folders.h"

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
    // The XDG entries carry no value, so the expected paths follow from HOME alone.
    options.env = {
        {"HOME", home.string()},
        {"PATH", FAKE_TOOLS},
        {"CORVANE_FAKE_ICON", icon_mode},
        {"CORVANE_FAKE_TOOL_LOG", tool_log.string()},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_DATA_DIRS", std::nullopt},
    };
    return options;
}

} // namespace corvane::test_support
