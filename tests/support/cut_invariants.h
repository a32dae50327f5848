#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/file_tree.h"

// What a home may hold after a run of the installer was cut at any moment, killed or by a
// power cut (the cut explorer's invariants).
namespace corvane::test_support {

// Where the installer's own files lie in a home, relative to it.
namespace home_paths {
inline const std::filesystem::path appimage = ".local/share/corvane-launcher/CorvaneLauncher.AppImage";
inline const std::filesystem::path icon = ".local/share/corvane-launcher/icon.png";
inline const std::filesystem::path entry = ".local/share/applications/corvane-launcher.desktop";
inline const std::filesystem::path setup_folder = ".cache/corvane/setup";
inline const std::filesystem::path lock = ".cache/corvane/setup/setup.lock";
} // namespace home_paths

// The launcher's files as a home holds them; nullopt for one that is not there.
struct LauncherFiles {
    std::optional<std::string> appimage;
    std::optional<std::string> icon;
    std::optional<std::string> entry;
};

struct CutRunFacts {
    LauncherFiles before;  // what the home held before the run
    LauncherFiles after;   // what a whole run installs into it
    bool finished = false; // the run had printed "Готово: …" before the cut
};

// Each invariant the home breaks, in words; none when it holds them all:
// - at the AppImage's name nothing (only where there was nothing before), the older build
//   whole with mode 0755, or the new build whole with mode 0755;
// - the icon and the desktop entry each as before the run (absent or the older one, whole) or
//   the new one whole;
// - the new desktop entry only beside the new AppImage, whole, and an icon it names there;
// - once the run has said "Готово: …", the new AppImage, icon and entry;
// - at most one lock file, the setup folder's "setup.lock", empty, as the run made it.
[[nodiscard]] std::vector<std::string> broken_invariants(const FileTree& home, const CutRunFacts& facts);

} // namespace corvane::test_support
