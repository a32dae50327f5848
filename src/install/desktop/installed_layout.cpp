/*
 * Derives the paths by joining names only, without touching the disk or checking that anything
 * exists.
 */
#include "install/desktop/installed_layout.h"

namespace corvane {

InstalledLayout InstalledLayout::in_home(const std::filesystem::path& home)
{
    const std::filesystem::path share = home / ".local" / "share";
    InstalledLayout layout;
    layout.launcher_folder = share / "corvane-launcher";
    layout.appimage = layout.launcher_folder / "CorvaneLauncher.AppImage";
    layout.icon = layout.launcher_folder / "icon.png";
    layout.entry_folder = share / "applications";
    // The registration step passes this same file name to xdg-mime as a literal, so the two must
    // change together.
    layout.entry = layout.entry_folder / "corvane-launcher.desktop";
    return layout;
}

} // namespace corvane
