#pragma once

#include <filesystem>

namespace corvane {

// Where the installation lives inside a home folder. Every path is the home folder with
// components appended, so it is absolute whenever the home folder is.
struct InstalledLayout {
    std::filesystem::path launcher_folder; // .local/share/corvane-launcher
    std::filesystem::path appimage;        // launcher folder/CorvaneLauncher.AppImage
    std::filesystem::path icon;            // launcher folder/icon.png
    std::filesystem::path entry_folder;    // .local/share/applications
    std::filesystem::path entry;           // entry folder/corvane-launcher.desktop

    [[nodiscard]] static InstalledLayout in_home(const std::filesystem::path& home);
};

} // namespace corvane
