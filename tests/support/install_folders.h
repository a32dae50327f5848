#pragma once

#include <filesystem>
#include <string>

#include "support/child_run.h"
#include "support/temp_home.h"

namespace corvane::test_support {

// A temporary home (empty at first), a working folder holding a copy of the stand-in
// AppImage as the verified installer file, and the expected installed paths. Built into the
// tests of the installation stage, whose driver it runs (DESKTOP_DRIVER).
struct InstallFolders {
    InstallFolders();

    TempDir root;
    std::filesystem::path home = root / "home";
    std::filesystem::path work = root / "work";
    std::filesystem::path installer = work / "corvane-launcher.AppImage";
    std::filesystem::path tool_log = root / "tools.log";
    std::filesystem::path scratch = root / "scratch";
    std::filesystem::path launcher_folder = home / ".local/share/corvane-launcher";
    std::filesystem::path appimage = launcher_folder / "CorvaneLauncher.AppImage";
    std::filesystem::path icon = launcher_folder / "icon.png";
    std::filesystem::path entry_folder = home / ".local/share/applications";
    std::filesystem::path entry = entry_folder / "corvane-launcher.desktop";

    // The installation stage run by the driver with this HOME, the stand-in desktop tools
    // alone on the PATH, and CORVANE_FAKE_ICON = icon_mode.
    [[nodiscard]] ChildOptions install_options(const std::string& icon_mode = "file") const;
};

// desktop-file-validate finds nothing to say about the entry.
void expect_valid_desktop_entry(const std::filesystem::path& entry);

} // namespace corvane::test_support
